// `talvoren --html` as a sysop runs it: the sample board's listings as web
// pages (compared with the pages kept beside this test), the page replaced
// only when complete, and the display file's page in a real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The sample board on drive C: of its own, its listings written by
// talvoren, as scripts/sample makes it.
class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = fs::path(TALVOREN_SOURCE_DIR) / "sample";
    fs::create_directories(drive.path() / "WILDCAT");
    fs::create_directories(drive.path() / "LISTINGS");
    ProgramRun make;
    make.binary = MKSAMPLE_BINARY;
    make.arguments = {(source / "sample-bbs.txt").string(), (drive.path() / "WILDCAT").string(),
                      "C:\\WILDCAT\\"};
    make.workingDirectory = drive.path();
    ASSERT_EQ(runProgram(make).status, 0);
    for (const char* name : {"TALVOREN.CFG", "TALVOREN.RIP"}) {
      fs::copy_file(source / name, drive.path() / "WILDCAT" / name);
    }
    ASSERT_EQ(run({}).status, 0);
    // The listings as made at a moment of their own, for the pages' made-at
    // line.
    for (const char* name : {"FREEFILE.BBS", "FREEFILE.RIP", "FREEFILE.TXT"}) {
      const timespec times[2] = {{kMadeAt, 0}, {kMadeAt, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (drive.path() / "LISTINGS" / name).c_str(), times, 0), 0);
    }
  }

  // 15 January 2025, 02:30:00 in Helsinki, where the pages are made.
  static constexpr time_t kMadeAt = 1736901000;

  ProgramResult run(std::vector<std::string> arguments) const {
    ProgramRun spec;
    spec.arguments = std::move(arguments);
    spec.workingDirectory = drive.path() / "WILDCAT";
    spec.environment = {
        {"PATH", "/usr/bin:/bin"}, {"TALVOREN_DRIVE_C", drive.path().string()}, {"TZ", "EET-2"}};
    return runProgram(spec);
  }

  std::vector<std::string> namesIn(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  talvoren::testing::TempDir drive;
};

fs::path golden(const std::string& name) {
  return fs::path(TALVOREN_SOURCE_DIR) / "tests" / "e2e" / "golden" / name;
}

TEST_F(SampleBoard, PagesOfTheDisplayRipAndTextListings) {
  fs::create_directories(drive.path() / "WWW");
  for (const std::string name : {"FREEFILE.BBS", "FREEFILE.RIP", "FREEFILE.TXT"}) {
    const std::string page = (drive.path() / "WWW" / (name + ".html")).string();
    const ProgramResult written = run({"--html", "C:\\LISTINGS\\" + name, page});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out + written.err, "");
    EXPECT_EQ(readFile(page), readFile(golden(name + ".html"))) << name;
    // To standard output the same page, a host path read as the DOS name.
    const ProgramResult shown = run({"--html", "../LISTINGS/" + name});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, readFile(page)) << name;
  }
  // Nothing beside the pages: no temporary file stays.
  EXPECT_EQ(
      namesIn(drive.path() / "WWW"),
      (std::vector<std::string>{"FREEFILE.BBS.html", "FREEFILE.RIP.html", "FREEFILE.TXT.html"}));
}

TEST_F(SampleBoard, AFailureSaysWhyAndLeavesTheOldPage) {
  drive.write("WWW/OLD.html", "the old page");
  chmod((drive.path() / "WWW" / "OLD.html").c_str(), 0644);
  const std::string www = (drive.path() / "WWW").string();
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--html", "C:\\LISTINGS\\NOPE.BBS", www + "/OLD.html"},
       "talvoren: cannot read C:\\LISTINGS\\NOPE.BBS: not found\n"},
      {{"--html", "D:\\FREE.BBS", www + "/OLD.html"},
       "talvoren: cannot read D:\\FREE.BBS: drive D: is not mapped (TALVOREN_DRIVE_D is not "
       "set)\n"},
      {{"--html", "C:\\LISTINGS", www + "/OLD.html"},
       "talvoren: cannot read C:\\LISTINGS: is a directory\n"},
      {{"--html", "C:\\LISTINGS\\FREEFILE.BBS", www + "/NOPE/PAGE.html"},
       "talvoren: cannot write " + www + "/NOPE/PAGE.html: not found\n"},
      {{"--html", "C:\\LISTINGS\\FREEFILE.BBS", www},
       "talvoren: cannot write " + www + ": is a directory\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = run(c.arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  const ProgramResult usage = run({"--html"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("talvoren: --html needs LISTING [PAGE]\nUsage: ")) << usage.err;

  // A disk that fills up while the page is written: the old page stays, with
  // nothing beside it.
  ProgramRun full;
  full.arguments = {"--html", "C:\\LISTINGS\\FREEFILE.BBS", www + "/OLD.html"};
  full.workingDirectory = drive.path() / "WILDCAT";
  full.environment = {{"TALVOREN_DRIVE_C", drive.path().string()}};
  full.fileSizeLimit = 4096;
  const ProgramResult result = runProgram(full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "talvoren: cannot write " + www + "/OLD.html: disk full\n");
  EXPECT_EQ(drive.read("WWW/OLD.html"), "the old page");
  EXPECT_EQ(namesIn(drive.path() / "WWW"), std::vector<std::string>{"OLD.html"});

  // Written, the page keeps the old one's permissions.
  EXPECT_EQ(run(full.arguments).status, 0);
  struct stat st {};
  ASSERT_EQ(stat((www + "/OLD.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(readFile(www + "/OLD.html").starts_with("<!DOCTYPE html>"));
}

// The pixels of a PNG file (8-bit RGB or RGBA, not interlaced, as Chromium
// writes its screenshots) as 0xRRGGBB values; empty when it is not one.
std::vector<std::uint32_t> pngPixels(const std::string& png) {
  const auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::string compressed;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) return {};
    if (type == "IHDR") {
      width = be32(at + 8);
      height = be32(at + 12);
      const int depth = png[at + 16], colourType = png[at + 17], interlace = png[at + 20];
      if (depth != 8 || interlace != 0 || (colourType != 2 && colourType != 6)) return {};
      channels = colourType == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::vector<unsigned char> raw(height * (stride + 1));
  uLongf rawSize = raw.size();
  if (channels == 0 ||
      uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return {};
  }
  // Undo each row's filter.
  std::vector<unsigned char> previous(stride, 0), row(stride);
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* line = &raw[y * (stride + 1)];
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
      const int b = previous[x];
      const int c = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
      int predictor = 0;
      switch (line[0]) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      row[x] = static_cast<unsigned char>(line[1 + x] + predictor);
    }
    for (std::size_t x = 0; x < stride; x += channels) {
      pixels.push_back(static_cast<std::uint32_t>(row[x]) << 16 | row[x + 1] << 8 | row[x + 2]);
    }
    previous.swap(row);
  }
  return pixels;
}

std::string findChromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

TEST_F(SampleBoard, TheDisplayFilesPageInABrowser) {
  const std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  const std::string page = (drive.path() / "FREEFILE.html").string();
  ASSERT_EQ(run({"--html", "C:\\LISTINGS\\FREEFILE.BBS", page}).status, 0);

  talvoren::testing::TempDir profile;
  const auto browse = [&](const std::string& what, const std::string& target,
                          const std::string& windowSize = "800,1000") {
    ProgramRun browser;
    browser.binary = chromium;
    browser.arguments = {"--headless",
                         "--disable-gpu",
                         "--disable-quic",
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--user-data-dir=" + (profile.path() / "user").string(),
                         "--force-color-profile=srgb",
                         "--hide-scrollbars",
                         "--allow-file-access-from-files",
                         "--window-size=" + windowSize};
    if (geteuid() == 0) browser.arguments.push_back("--no-sandbox");
    browser.arguments.push_back(what);
    browser.arguments.push_back("file://" + target);
    browser.workingDirectory = profile.path();
    browser.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", profile.path().string()}};
    browser.input.clear();
    browser.timeLimitSeconds = 60;
    return runProgram(browser);
  };

  // The document holds the listing's text.
  const ProgramResult dom = browse("--dump-dom", page);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(contains(dom.out, "<title>Lakeside Harbour BBS</title>")) << dom.out;
  EXPECT_TRUE(contains(dom.out, "║ Lakeside Harbour BBS ║")) << dom.out;
  EXPECT_TRUE(contains(dom.out, "Listing of Free Files")) << dom.out;
  EXPECT_TRUE(contains(dom.out, ">ARJ241A.EXE <")) << dom.out;
  EXPECT_FALSE(contains(dom.out, "@0E@")) << dom.out;
  // After the listing, when it was made: its file's time, in local time.
  EXPECT_TRUE(contains(dom.out, "<p class=\"made\">Listing made 2025-01-15 02:30:00 +0200</p>"))
      << dom.out;

  // The screenshot shows the file names in the PC's yellow and the rules in
  // its light red.
  const std::string shot = (profile.path() / "shot.png").string();
  const ProgramResult screenshot = browse("--screenshot=" + shot, page);
  ASSERT_EQ(screenshot.status, 0) << screenshot.err;
  const std::vector<std::uint32_t> pixels = pngPixels(readFile(shot));
  ASSERT_EQ(pixels.size(), 800u * 1000u);
  std::size_t yellow = 0, lightRed = 0;
  for (const std::uint32_t pixel : pixels) {
    yellow += pixel == 0xFFFF55;
    lightRed += pixel == 0xFF5555;
  }
  EXPECT_GT(yellow, 500u);
  EXPECT_GT(lightRed, 500u);

  // The name box's vertical lines run from its top corner down to its
  // bottom one without a gap between the rows: down one column of the box's
  // white, the longest unbroken run of it spans two rows of 16 pixels (from
  // the middle of the top row to the middle of the bottom one). A letter
  // is never that tall, and rows with a gap between them break the run at
  // every row.
  const auto white = [](std::uint32_t pixel) {
    return (pixel >> 16) >= 0xC0 && (pixel & 0xFF) >= 0xC0;
  };
  std::size_t longest = 0;
  for (std::size_t x = 0; x < 800; ++x) {
    std::size_t run = 0;
    for (std::size_t y = 0; y < 200; ++y) {
      run = white(pixels[y * 800 + x]) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  EXPECT_GE(longest, 30u);

  // On a phone 390 pixels wide the 80 columns fit: neither the page nor the
  // listing scrolls sideways. The browser's window is no narrower than 500
  // pixels, so the page is measured in a frame of the phone's width, by a
  // script of the page around it.
  const std::string phonePage = (profile.path() / "phone.html").string();
  std::ofstream(phonePage, std::ios::binary)
      << "<!DOCTYPE html><html><body style=\"margin:0\">"
         "<iframe id=\"phone\" src=\"file://" +
             page +
             "\" style=\"width:390px;height:844px;border:0\" onload=\""
             "const d = this.contentDocument, pre = d.querySelector('pre');"
             "document.body.setAttribute('data-widths', [this.contentWindow.innerWidth, "
             "d.documentElement.scrollWidth, pre.scrollWidth, pre.clientWidth].join(' '))\">"
             "</iframe></body></html>\n";
  const ProgramResult phone = browse("--dump-dom", phonePage);
  ASSERT_EQ(phone.status, 0) << phone.err;
  const std::size_t at = phone.out.find("data-widths=\"");
  ASSERT_NE(at, std::string::npos) << phone.out;
  std::istringstream widths(phone.out.substr(at + 13));
  int window = 0, pageWidth = 0, listingWidth = 0, listingShown = 0;
  widths >> window >> pageWidth >> listingWidth >> listingShown;
  EXPECT_EQ(window, 390);
  EXPECT_LE(pageWidth, 390);
  EXPECT_LE(listingWidth, listingShown) << "the listing scrolls sideways";
  EXPECT_GT(listingShown, 300) << "the listing is not squeezed to nothing";
}

}  // namespace
}  // namespace talvoren::e2e
