// The FreeFileEntry: one line of plain characters per selected file, built
// by the scan, ordered by the store and taken apart again by the listing
// writer. Its layout stands here only:
//
//   characters  width  field
//        1-5        5  file area, right-justified
//        6-17      12  file name, left-justified
//       18-26       9  size (the scan's size field), right-justified
//       27-34       8  date, mm/dd/yy
//       35-40       6  downloads, right-justified: the last 6 characters
//       41-115   0-75  description, as stored
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren {

struct FreeFileEntry {
  // A fixed field: its first character (0-based) and its width.
  struct Column {
    std::size_t start;
    std::size_t width;
  };

  static constexpr Column kArea{0, 5};
  static constexpr Column kName{5, 12};
  static constexpr Column kSize{17, 9};
  static constexpr Column kDate{26, 8};
  static constexpr Column kDownloads{34, 6};
  static constexpr std::size_t kDescriptionStart = 40;
  static constexpr std::size_t kDescriptionWidth = 75;

  static constexpr std::size_t kShortest = kDescriptionStart;
  static constexpr std::size_t kLongest = kDescriptionStart + kDescriptionWidth;

  // The store orders entries by a run of characters, given 1-based as the
  // store's ordering takes it: by area the area field and the name together,
  // else the name alone.
  struct SortKey {
    int start;
    int length;
  };
  static constexpr SortKey kByAreaKey{static_cast<int>(kArea.start) + 1,
                                      static_cast<int>(kArea.width + kName.width)};
  static constexpr SortKey kByNameKey{static_cast<int>(kName.start) + 1,
                                      static_cast<int>(kName.width)};
  static constexpr SortKey sortKey(bool byArea) { return byArea ? kByAreaKey : kByNameKey; }

  // The values of an entry, before the fixed fields are justified. A
  // right-justified field longer than its width keeps its rightmost
  // characters, a left-justified one its leftmost.
  struct Fields {
    std::string_view area;       // digits
    std::string_view name;       // up to 12 characters
    std::string_view size;       // the size field
    std::string_view date;       // mm/dd/yy
    std::string_view downloads;  // the grouped download count
    std::string_view description;
  };

  // The entry of `fields` into `text`, whose storage is kept.
  static void build(const Fields& fields, std::string& text);
  static std::string build(const Fields& fields);

  // The fields of an entry as views into it; a field past the end of a short
  // text is empty or cut, never read beyond it.
  class View {
   public:
    explicit View(std::string_view text) : text_(text) {}

    std::string_view area() const { return column(kArea); }
    std::string_view name() const { return column(kName); }
    std::string_view size() const { return column(kSize); }
    std::string_view date() const { return column(kDate); }
    std::string_view downloads() const { return column(kDownloads); }
    std::string_view description() const {
      return kDescriptionStart < text_.size() ? text_.substr(kDescriptionStart)
                                              : std::string_view();
    }

   private:
    std::string_view column(Column c) const {
      return c.start < text_.size() ? text_.substr(c.start, c.width) : std::string_view();
    }
    std::string_view text_;
  };
};

}  // namespace talvoren
