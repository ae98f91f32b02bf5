// The lines of TALVOREN.CFG that set nothing but look as if they should:
// each gets one note on standard error, and the run reads and writes exactly
// what it would without the notes. And the last line ended by byte 26.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

// The two listings of the test BBS, and a third line that is the case.
const std::string kListings =
    "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"
    "OUTFILE=C:\\LISTINGS\\FREE.BBS /CLS /ENTER /PAUSE\r\n";

TEST(ConfigurationNotes, EachLookAlikeLineIsNotedAndChangesNothing) {
  TestBbs base;
  base.configuration = kListings;
  base.write();
  const ProgramResult plain = base.run();
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  ASSERT_EQ(plain.err, "");

  struct Case {
    std::string line;  // line 3 of the file, as written
    std::string note;  // what follows the line's number and text; "" for none
  };
  const Case cases[] = {
      {"EXLCUDE=1",
       "EXLCUDE= is no key of the configuration, so the line sets nothing; did you mean "
       "EXCLUDE=?"},
      {"BYAREA=YES",
       "the line sets nothing: only a value that holds TRUE sets BYAREA=, and no line can clear a "
       "flag once it is set"},
      {"FORMAT=SINGEL",
       "the line sets nothing: only a value that holds SINGLE sets FORMAT=, and no line can clear "
       "a flag once it is set"},
      {" EXCLUDE=1", "the line is ignored: EXCLUDE= counts only at column 1"},
      {"EXCLUDE = 1", "the line is ignored: EXCLUDE= counts only without a blank before its ="},
      {"OUTFILE=C:\\LISTINGS\\FREELISTING.TXT",
       "a DOS BBS cannot open C:\\LISTINGS\\FREELISTING.TXT as written: DOS shortens it to "
       "C:\\LISTINGS\\FREELIST.TXT (at most 8 characters, a dot and 3), so the BBS will not find "
       "this listing; name it so in the OUTFILE= line"},
      {"BANNER=\x1B[31mHELLO",
       "BANNER= is no key of the configuration (the keys are GROUP= PASSWORD= OFFLINE= OUTFILE= "
       "EXCLUDE= BYAREA= FORMAT=), so the line sets nothing"},
      {"; nightly listings, EXCLUDE=1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestBbs bbs;
    bbs.configuration = kListings + c.line + "\r\n";
    bbs.write();
    const ProgramResult result = bbs.run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(bbs.listing("FREE.TXT"), base.listing("FREE.TXT"));
    EXPECT_EQ(bbs.listing("FREE.BBS"), base.listing("FREE.BBS"));
    const bool extraListing = c.line.rfind("OUTFILE=", 0) == 0;
    if (extraListing) {
      // Written as named, the same bytes as the other text listing.
      EXPECT_EQ(bbs.listing("FREELISTING.TXT"), base.listing("FREE.TXT"));
    } else {
      EXPECT_EQ(result.out, plain.out) << "the screen is as without the line";
      EXPECT_EQ(bbs.listingNames(), base.listingNames());
    }
    if (c.note.empty()) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    std::string written = c.line;
    if (std::size_t escape = written.find('\x1B'); escape != std::string::npos) {
      written.replace(escape, 1, "\\x1B");
    }
    EXPECT_EQ(lines(result.err),
              std::vector<std::string>{"talvoren: note: C:\\WILDCAT\\TALVOREN.CFG (" +
                                       bbs.home().string() + "/TALVOREN.CFG) line 3 \"" + written +
                                       "\": " + c.note});
  }
}

// The private area stays private: a slip in the key publishes it, and the
// note says so.
TEST(ConfigurationNotes, AMisspeltExcludeIsNamedWithTheKeyMeant) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nexlcude = 2\r\n";
  bbs.write();
  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(bbs.listing("FREE.TXT").find("B.ZIP"), std::string::npos) << "area 2 is listed";
  EXPECT_NE(result.err.find(" line 2 \"exlcude = 2\": EXLCUDE= is no key of the configuration, "
                            "so the line sets nothing; did you mean EXCLUDE=?"),
            std::string::npos)
      << result.err;
}

// A run that fails still says which lines set nothing: here the only
// OUTFILE= line stands behind a blank.
TEST(ConfigurationNotes, AfterAFailedRunToo) {
  TestBbs bbs;
  bbs.configuration = " OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=LISTINGS\\B.TXT\r\n";
  bbs.write();
  const ProgramResult result = bbs.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.row(20),
            framedRow("Configuration file: TALVOREN.CFG bad format. See documentation."));
  const std::string dos = "C:\\WILDCAT\\TALVOREN.CFG";
  const std::string file = dos + " (" + bbs.home().string() + "/TALVOREN.CFG)";
  EXPECT_EQ(lines(result.err),
            (std::vector<std::string>{
                "talvoren: reading the configuration file " + file + ": the file cannot be used",
                "talvoren: " + dos +
                    " line 2: the OUTFILE= value \"LISTINGS\\B.TXT\" does not begin with a drive "
                    "letter and :\\ (such as C:\\LISTINGS\\FREE.TXT); the line is ignored",
                "talvoren: " + dos +
                    ": no OUTFILE= line was accepted; at least one such as "
                    "OUTFILE=C:\\LISTINGS\\FREE.TXT is needed",
                "talvoren: note: " + file +
                    " line 1 \" OUTFILE=C:\\LISTINGS\\FREE.TXT\": the line is ignored: OUTFILE= "
                    "counts only at column 1"}))
      << result.err;
  EXPECT_TRUE(bbs.listingNames().empty());
}

// Some DOS editors end the file with byte 26 right after the last line's
// text: that line counts, alone or after others.
TEST(ConfigurationFile, TheLastLineEndedByByte26IsRead) {
  for (const std::string& configuration :
       {std::string("OUTFILE=C:\\LISTINGS\\B.TXT\x1A"),
        std::string("FORMAT=SINGLE\r\nOUTFILE=C:\\LISTINGS\\B.TXT\x1A"),
        std::string("OUTFILE=C:\\LISTINGS\\A.TXT\r\nOUTFILE=C:\\LISTINGS\\B.TXT\x1A\r\n"
                    "OUTFILE=C:\\LISTINGS\\C.TXT\r\n")}) {
    SCOPED_TRACE(configuration);
    TestBbs bbs;
    bbs.configuration = configuration;
    bbs.write();
    const ProgramResult result = bbs.run();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(bbs.hasListing("B.TXT"));
    EXPECT_NE(bbs.listing("B.TXT").find("A.ZIP"), std::string::npos);
    EXPECT_FALSE(bbs.hasListing("C.TXT")) << "nothing after byte 26 is read";
  }
}

}  // namespace
}  // namespace talvoren::e2e
