/*
 * Joins the values into one entry by appending each fixed field at exactly its width, so the order
 * of the appends alone puts it at its column.
 */
#include "listing/free_file_entry.h"

namespace talvoren {
namespace {

void appendRight(std::string& text, std::string_view value, std::size_t width) {
  if (value.size() >= width) {
    // With width 6, "1,234,567" becomes "34,567".
    text.append(value.substr(value.size() - width));
  } else {
    text.append(width - value.size(), ' ').append(value);
  }
}

void appendLeft(std::string& text, std::string_view value, std::size_t width) {
  // Cutting first keeps the unsigned padding count below from wrapping around.
  value = value.substr(0, width);
  text.append(value).append(width - value.size(), ' ');
}

}  // namespace

void FreeFileEntry::build(const Fields& fields, std::string& text) {
  // The views in `fields` must not point into `text`, which is overwritten from here on.
  text.clear();
  appendRight(text, fields.area, kArea.width);
  appendLeft(text, fields.name, kName.width);
  appendRight(text, fields.size, kSize.width);
  appendLeft(text, fields.date, kDate.width);
  appendRight(text, fields.downloads, kDownloads.width);
  text.append(fields.description);
}

std::string FreeFileEntry::build(const Fields& fields) {
  std::string text;
  build(fields, text);
  return text;
}

}  // namespace talvoren
