// `talvoren --html LISTING [PAGE]`: a listing as a web page, for a board's
// web site beside what its callers see.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace talvoren {

class ListingDecoder;

// Takes each finished piece of the page, in order.
using PageSink = std::function<void(std::string_view piece)>;

// The page of one listing, built as the listing's bytes come: HTML5 in
// UTF-8, self-contained (inline style, no script, nothing fetched), the
// listing in one <pre> of 80 columns on black. "@XY@" codes become the PC's
// colours (background X, foreground Y); every byte is its code page 437
// character; "@CLS@" after some text starts a new section (a rule across the
// page); "@PAUSE@" and "@ENTER@" leave nothing, and neither does a line that
// held only such codes; RIP lines are left out, counted in one comment at
// the end. The title is the BBS name from the listing's name box, else
// `fileName`. The text scales down to fit 80 columns into a narrow window,
// and its rows touch, so that box and rule characters join. After the
// listing, when `madeAt` is not empty, a line says when it was made.
class HtmlPageWriter {
 public:
  HtmlPageWriter(std::string_view fileName, PageSink sink, std::string_view madeAt = {});
  ~HtmlPageWriter();
  HtmlPageWriter(const HtmlPageWriter&) = delete;
  HtmlPageWriter& operator=(const HtmlPageWriter&) = delete;

  void feed(std::string_view bytes);
  // The end of the listing: the rest of the page goes to the sink.
  void finish();

 private:
  class Page;
  std::unique_ptr<Page> page_;
  std::unique_ptr<ListingDecoder> decoder_;
};

// Writes the page of `arguments`[0] to the file `arguments`[1] (a host path,
// replaced safely: a temporary file beside it, made durable, renamed into
// place; nothing is left when it fails) or to host.terminal when no PAGE is
// named. LISTING is found as --view finds it. Messages go to `messages`.
// Returns the exit status: 0 when the page is written, 1 otherwise.
int runHtml(Host& host, Terminal& messages, const std::vector<std::string>& arguments);

}  // namespace talvoren
