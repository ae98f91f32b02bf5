// For the tests: the whole web page of a listing's bytes at once.
#pragma once

#include <string>
#include <string_view>

#include "view/html_page.h"

namespace talvoren::testing {

inline std::string htmlPage(std::string_view bytes, std::string_view fileName,
                            std::string_view madeAt = {}) {
  std::string page;
  HtmlPageWriter writer(
      fileName, [&](std::string_view piece) { page += piece; }, madeAt);
  writer.feed(bytes);
  writer.finish();
  return page;
}

}  // namespace talvoren::testing
