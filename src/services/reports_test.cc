/*
 * Runs the reports to their end on a fake host and checks what the operator would see and what the
 * run leaves behind: screen rows, tones, clock time, exit status, the listing on the drive and the
 * store. A report ends by throwing RunEnded, so end() catches that and hands on the status, after
 * which the run can still be inspected. Keys are queued and failures planted beforehand, because
 * the whole report happens within one call. Countdowns are measured on the fake clock, and zero
 * readings of it show that there was none.
 */
#include "services/reports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture/fake_host.h"
#include "platform/posix_host.h"
#include "services/ecodes.h"
#include "services/errors.h"
#include "services/listing_file.h"

namespace talvoren {
namespace {

// 24 * 60 * 60 * 100. elapsed() adds it before taking the remainder, so that from kDay - 300 to
// 200 counts as 500 and not as a negative time.
constexpr std::int32_t kDay = 8640000;  // hundredths of a second

// The frame takes columns 1 and 79, which leaves 77 between them.
std::string blankRow() { return "\u2551" + std::string(77, ' ') + "\u2551"; }

// The row as the operator sees it: `text` from `column` inside the frame.
std::string framedRow(const std::string& text, int column) {
  std::string inner(77, ' ');
  // Column 1 is the frame, so column 2 is index 0 of inner: a text at column 24 starts at index
  // 22. Equal lengths are exchanged, so the row keeps its width as long as the text fits.
  inner.replace(static_cast<std::size_t>(column - 2), text.size(), text);
  return "\u2551" + inner + "\u2551";
}

const char kWriteDown[] = ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<";
// The spaces at both ends belong to the text and count in the centring: 57 characters on 79
// columns leave 22, half of that goes in front, and the text starts at column 12.
const char kFiveSeconds[] = " Program will terminate in 5 seconds - or strike any key ";
const char kFifteenSeconds[] = "Program will terminate in 15 seconds - or strike any key";

// A listing being written on `host`'s drive over yesterday's, registered as
// the run's open listing, as while a listing is written.
class OpenListingOn {
 public:
  OpenListingOn(testing::FakeHost& host, Run& run) : host_(host) {
    // Written before the new listing is created, so that there is an older file which abandoning
    // must spare.
    testing::writeFile(host.drive.path() / "FREE.TXT", "yesterday\r\n");
    file_ = ListingFile::create(run.drives, "C:\\FREE.TXT");
    file_->writeLine("half a listing");
    // The run gets a plain pointer while file_ keeps the ownership, so this object must live until
    // the run has ended and cleared openListing.
    run.openListing = file_.get();
  }
  // Only yesterday's listing is left: the new one was abandoned.
  void expectAbandoned() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_.drive.path())) {
      names.push_back(entry.path().filename().string());
    }
    // The whole directory is compared, so a half-written file left under another name fails the
    // test too.
    EXPECT_EQ(names, std::vector<std::string>{"FREE.TXT"});
    EXPECT_EQ(testing::readFile(host_.drive.path() / "FREE.TXT"), "yesterday\r\n");
  }

 private:
  testing::FakeHost& host_;
  std::unique_ptr<ListingFile> file_;
};

// A run on the fake host with the title screen drawn, as at the moment a
// phase fails.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = host_.makeRun();
    run_->console.titleLines[0] = " TALVOREN version 1.13 for Wildcat! 4.x ";
    run_->console.DrawTitleScreen();
    run_->console.SetTextColour(7, 0);
    run_->trap = TrapState::kData;
    // Counts instead of releasing anything, so that a test can tell one release from none or from
    // two.
    run_->releaseStore = [this] { ++storeReleases_; };
  }

  // Runs a report to its end; returns the exit status.
  template <typename Report>
  int end(Report report) {
    // Only the proper end is caught. A RunError that escapes a report passes through and fails the
    // test.
    try {
      report();
    } catch (const RunEnded& ended) {
      return ended.exitStatus;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned.
    ADD_FAILURE() << "the report returned";
    return -1;
  }

  std::string row(int r) const { return run_->console.rowText(r); }
  // Hundredths of a second that passed on the fake clock.
  std::int32_t elapsed() const { return (host_.clock.now - start_ + kDay) % kDay; }

  // Declared before run_, so that it is destroyed after the run that works on its devices.
  testing::FakeHost host_;
  std::unique_ptr<talvoren::Run> run_;
  int storeReleases_ = 0;
  // The reading that elapsed() measures from; a test that moves the clock must move this with it.
  std::int32_t start_ = 0;
};

TEST_F(ReportTest, CaughtFailureShowsItsNumberAndCountsDown) {
  run_->state.errorContext = "ERROR -- first pass: ALLFILES.DAT";
  OpenListingOn listing(host_, *run_);

  // 53 lies below 70, so the failure stays with the traceback instead of going to the disk report.
  // No key is queued, so the countdown runs out by itself.
  EXPECT_EQ(end([&] { ErrorTraceback(*run_, 53); }), kExitFailed);

  EXPECT_EQ(row(20), framedRow("ERROR -- first pass: ALLFILES.DAT", 24));
  EXPECT_EQ(row(21), framedRow(" ++ TRACEBACK: 53", 32));
  EXPECT_EQ(row(22), framedRow(kWriteDown, 19));
  EXPECT_EQ(row(23), framedRow(kFiveSeconds, 12));
  EXPECT_EQ(host_.tone.tones, (std::vector<int>{660, 550}));
  EXPECT_EQ(run_->errorNumber, 53);
  EXPECT_EQ(run_->console.MessageLine, kFiveSeconds);
  // Fifty changes of the tenths are counted. The first can come before a full tenth has passed, so
  // the wait may fall a little short of 500.
  EXPECT_GE(elapsed(), 490);  // the five-second countdown ran
  EXPECT_LE(elapsed(), 510);
  listing.expectAbandoned();
  EXPECT_EQ(run_->openListing, nullptr);
  EXPECT_EQ(storeReleases_, 1);
  EXPECT_EQ(run_->trap, TrapState::kDisarmed);
}

TEST_F(ReportTest, DirectEntryWithoutECode) {
  host_.keyboard.keys.push_back('x');  // the operator does not wait
  EXPECT_EQ(end([&] { failWith(*run_, "Unable to determine maximum conference number."); }),
            kExitFailed);
  EXPECT_EQ(row(20), framedRow("Unable to determine maximum conference number.", 17));
  // A direct entry has number 0, and the traceback line is left out for it.
  EXPECT_EQ(row(21), blankRow());
  EXPECT_EQ(row(22), framedRow(kWriteDown, 19));
  EXPECT_EQ(row(23), framedRow(kFiveSeconds, 12));
  EXPECT_EQ(run_->errorNumber, 0);
  EXPECT_TRUE(host_.keyboard.keys.empty());  // the key was taken
  // The key is looked for after the first tenth, so even a key typed early costs one step.
  EXPECT_LE(elapsed(), 20);
}

TEST_F(ReportTest, DirectEntryWithECodeEndsAtOnce) {
  // With a code set, the tones and the context still come first; then endOnECode leaves for the
  // ECode report, before the request to write things down and the countdown.
  run_->ecode = 258;
  run_->state.entryIndex = 1;
  EXPECT_EQ(end([&] { failWith(*run_, "ERROR reading FILEAREA.DAT"); }), kExitFailed);
  EXPECT_EQ(row(20), framedRow("ERROR reading FILEAREA.DAT", 27));
  EXPECT_EQ(row(21), blankRow());
  EXPECT_EQ(row(22), framedRow("ECode error: 258, Element: 1", 26));
  EXPECT_EQ(row(23), blankRow());
  EXPECT_EQ(host_.tone.tones, (std::vector<int>{660, 550}));
  EXPECT_EQ(host_.clock.readings, 0);  // no countdown
}

TEST_F(ReportTest, ECodeReportErasesTheTracebackLine) {
  run_->ecode = 261;
  run_->state.entryIndex = 1234;
  // The traceback line for 61 does reach row 21, but ECodeReport clears rows 21 to 23 before it
  // writes its own message.
  EXPECT_EQ(end([&] { ErrorTraceback(*run_, 61); }), kExitFailed);
  EXPECT_EQ(row(21), blankRow());
  EXPECT_EQ(row(22), framedRow("ECode error: 261, Element: 1234", 25));
}

TEST_F(ReportTest, NegativeECodeKeepsItsSign) {
  run_->ecode = -1;
  run_->state.entryIndex = 1;
  EXPECT_EQ(end([&] { ECodeReport(*run_); }), kExitFailed);
  // formatNumber puts a space only before numbers from 0 up, so the minus sign follows the colon
  // directly.
  EXPECT_EQ(row(22), framedRow("ECode error:-1, Element: 1", 27));
  EXPECT_TRUE(host_.tone.tones.empty());  // entered directly: no sound
  EXPECT_EQ(host_.clock.readings, 0);
}

TEST_F(ReportTest, EndOnECodeEndsOnEveryCodeButZero) {
  struct Case {
    int code;           // what the service or the store left
    bool throughStore;  // handed over as a store operation's result
    const char* shown;  // row 22, or nullptr when the run goes on
    int column;
  };
  const std::vector<Case> cases = {
      {0, false, nullptr, 0},
      {0, true, nullptr, 0},
      {kECodeFileNotFound, false, "ECode error: 258, Element: 7", 26},
      {kECodeReadFault, false, "ECode error: 286, Element: 7", 26},
      {kECodeStoreNoRoom, true, "ECode error: 10, Element: 7", 27},
      {-1, false, "ECode error:-1, Element: 7", 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + (c.throughStore ? " from the store" : ""));
    // An ended run cannot serve again: its trap is disarmed and its release function is gone. Each
    // case therefore gets a new one.
    SetUp();
    run_->state.entryIndex = 7;
    const std::string before = row(22);
    // In the other way in, endOnECode itself stores the code, so ecode must hold it after the call
    // in both.
    if (!c.throughStore) run_->ecode = static_cast<std::int16_t>(c.code);
    bool ended = false;
    try {
      if (c.throughStore) {
        endOnECode(*run_, c.code);
      } else {
        endOnECode(*run_);
      }
    } catch (const RunEnded& end) {
      ended = true;
      EXPECT_EQ(end.exitStatus, kExitFailed);
    }
    EXPECT_EQ(run_->ecode, c.code);
    if (c.shown == nullptr) {
      EXPECT_FALSE(ended);
      EXPECT_EQ(row(22), before);
      EXPECT_EQ(storeReleases_, 0);
    } else {
      EXPECT_TRUE(ended);
      EXPECT_EQ(row(22), framedRow(c.shown, c.column));
      EXPECT_EQ(run_->trap, TrapState::kDisarmed);
    }
    // SetUp does not reset this count, and a case with code 0 expects no release wherever it
    // stands in the list.
    storeReleases_ = 0;
  }
}

TEST_F(ReportTest, DiskErrorsShowTheirMessageAndWaitFifteenSeconds) {
  struct Case {
    int number;
    const char* message;
    int column;
  };
  const Case cases[] = {
      {70, "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY", 15},
      {71, "FLOPPY DISK DOOR IS OPEN - CLOSE IT, THEN START OVER", 14},
      {72, "FAULTY FLOPPY DISK - PLEASE USE ANOTHER", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // A host of its own gives each case a fresh clock, so that the wait can be read straight from
    // clock.now, and a drive with nothing on it from the case before.
    testing::FakeHost host;
    host.terminal.colour = true;  // so that the direct colour differs from the mapped one
    auto run = host.makeRun();
    run->console.DrawTitleScreen();
    run->console.SetTextColour(7, 0);
    run->trap = TrapState::kData;
    run->state.errorContext = "ERROR preparing: C:\\BBS\\FREE.BBS";
    OpenListingOn listing(host, *run);
    try {
      // The context is shown first; then DiskErrorReport takes over before the traceback line is
      // written and ends the run itself, so the rest of ErrorTraceback is not reached.
      ErrorTraceback(*run, c.number);
      ADD_FAILURE() << "returned";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.exitStatus, kExitFailed);
    }
    Console& console = run->console;
    EXPECT_EQ(console.rowText(20), framedRow("ERROR preparing: C:\\BBS\\FREE.BBS", 24));
    EXPECT_EQ(console.rowText(21), blankRow());  // the number is never shown
    EXPECT_EQ(console.rowText(22), framedRow(c.message, c.column));
    EXPECT_EQ(console.rowText(23), framedRow(kFifteenSeconds, 12));
    // The message is drawn before setColourDirect and the countdown text after it, so the two rows
    // differ in colour.
    EXPECT_EQ(console.cell(22, c.column).attr, 0x1B);  // mapped: light cyan on blue
    EXPECT_EQ(console.cell(23, 12).attr, 0x07);        // direct: light grey on black
    // The text has 56 characters, so 12 + 56 - 1 = 67 is its last column.
    EXPECT_EQ(console.cell(23, 67).attr, 0x07);
    listing.expectAbandoned();
    EXPECT_GE(host.clock.now, 1490);  // fifteen seconds of the fake clock
    EXPECT_LE(host.clock.now, 1510);
  }
}

TEST_F(ReportTest, FailuresFrom73OnEndAtOnce) {
  run_->state.errorContext = "ERROR preparing: C:\\BBS\\FREE.BBS";
  // 76 reaches the disk report but has no message there. MessageLine was emptied once the context
  // was shown, so row 22 stays blank instead of repeating it, and a number above 72 gets no
  // countdown.
  EXPECT_EQ(end([&] { ErrorTraceback(*run_, 76); }), kExitFailed);
  EXPECT_EQ(row(20), framedRow("ERROR preparing: C:\\BBS\\FREE.BBS", 24));
  for (int r = 21; r <= 23; ++r) EXPECT_EQ(row(r), blankRow()) << r;
  EXPECT_EQ(host_.tone.tones, (std::vector<int>{660, 550}));
  EXPECT_EQ(host_.clock.readings, 0);
}

TEST_F(ReportTest, LongContextIsCutOnTheScreenOnly) {
  // 20 characters and 80 more make 100, of which the first 76 are shown, in columns 2 to 77.
  const std::string context = "ERROR preparing: C:\\" + std::string(80, 'X');
  run_->state.errorContext = context;
  host_.keyboard.keys.push_back(13);
  end([&] { ErrorTraceback(*run_, 0); });
  EXPECT_EQ(row(20), framedRow(context.substr(0, 76), 2));
  EXPECT_EQ(run_->state.errorContext, context);
}

TEST_F(ReportTest, FailureAfterTheNumberIsShownIsReportedAnew) {
  // The 15-second countdown fails: the disk error counts as handled by then,
  // so the new failure gets a traceback of its own.
  run_->state.errorContext = "ERROR preparing: A:\\FREE.BBS";
  host_.keyboard.failure = kDeviceIoError;
  host_.keyboard.keys.push_back(' ');
  // DiskErrorReport catches the new failure and gives it to the data trap, which enters
  // ErrorTraceback again with 57. That is below 70, so this time a number appears, under the
  // context kept from before.
  EXPECT_EQ(end([&] { ErrorTraceback(*run_, 71); }), kExitFailed);
  EXPECT_EQ(row(20), framedRow("ERROR preparing: A:\\FREE.BBS", 26));
  EXPECT_EQ(row(21), framedRow(" ++ TRACEBACK: 57", 32));
  EXPECT_EQ(row(22), framedRow(kWriteDown, 19));
  EXPECT_EQ(row(23), framedRow(kFiveSeconds, 12));
  EXPECT_EQ(host_.tone.tones, (std::vector<int>{660, 550, 660, 550}));
  EXPECT_EQ(run_->errorNumber, 57);
}

TEST_F(ReportTest, FailureBeforeTheNumberIsShownEndsPlainly) {
  // The second tone fails with 61. Both tones come before the number is shown, so the failure
  // counts as not yet handled and endPlainly takes over.
  host_.tone.failure = std::pair{2, kDiskFull};
  EXPECT_EQ(end([&] { ErrorTraceback(*run_, 53); }), kExitFailed);
  EXPECT_EQ(row(21), blankRow());
  // endPlainly uses the last row but one, 24 of 25, below the report's own rows.
  EXPECT_EQ(row(24), framedRow("Run error 61 while reporting the failure above.", 17));
  EXPECT_EQ(host_.tone.tones, (std::vector<int>{660, 550}));  // no second traceback
  EXPECT_EQ(host_.clock.readings, 0);
  EXPECT_EQ(storeReleases_, 1);
}

TEST_F(ReportTest, DirectEntryLeavesTheTrapInForce) {
  // Here the first tone fails. A direct entry counts as handled from the start, so the data trap
  // takes the failure and a second traceback shows its number.
  host_.tone.failure = std::pair{1, kDiskFull};
  host_.keyboard.keys.push_back(' ');
  EXPECT_EQ(end([&] { failWith(*run_, "Unable to determine maximum file areas number."); }),
            kExitFailed);
  EXPECT_EQ(row(21), framedRow(" ++ TRACEBACK: 61", 32));

  testing::FakeHost host;
  auto run = host.makeRun();
  run->console.DrawTitleScreen();
  run->trap = TrapState::kConfiguration;
  // The same failure now meets the configuration trap, whose handler replaces the context and
  // enters again with number 0: another text on row 20 and no traceback line.
  host.tone.failure = std::pair{1, kDiskFull};
  host.keyboard.keys.push_back(' ');
  EXPECT_THROW(failWith(*run, "C:\\TALVOREN.CFG -- not found.  See documentation."), RunEnded);
  EXPECT_EQ(run->console.rowText(20),
            framedRow("Configuration file: TALVOREN.CFG bad format. See documentation.", 9));
  EXPECT_EQ(run->console.rowText(21), blankRow());
}

TEST_F(ReportTest, TrapsInForce) {
  host_.keyboard.keys.push_back(' ');
  run_->trap = TrapState::kConfiguration;
  EXPECT_EQ(end([&] { trapRunError(*run_, kPathNotFound); }), kExitFailed);
  EXPECT_EQ(row(20),
            framedRow("Configuration file: TALVOREN.CFG bad format. See documentation.", 9));
  EXPECT_EQ(row(21), blankRow());
  // The configuration handler is not given the number, so none is recorded.
  EXPECT_EQ(run_->errorNumber, 0);

  testing::FakeHost host;
  auto run = host.makeRun();
  run->console.DrawTitleScreen();
  host.keyboard.keys.push_back(' ');
  run->trap = TrapState::kData;
  EXPECT_THROW(trapRunError(*run, kFileNotFound), RunEnded);
  EXPECT_EQ(run->console.rowText(21), framedRow(" ++ TRACEBACK: 53", 32));

  testing::FakeHost early;
  auto startUp = early.makeRun();
  startUp->console.DrawTitleScreen();
  // With no trap armed, trapRunError writes its one line and ends the run without a traceback,
  // hence without tones.
  EXPECT_THROW(trapRunError(*startUp, kFileNotFound), RunEnded);
  EXPECT_EQ(startUp->console.rowText(21), framedRow("Run error 53 while starting up.", 25));
  EXPECT_TRUE(early.tone.tones.empty());
}

TEST_F(ReportTest, EndRunGivesTheScreenBackAndPassesTheStatus) {
  // Differs from the 0x07 expected below, so that the check shows the colour was put back.
  run_->console.SetTextColour(15, 0);
  EXPECT_EQ(end([&] { EndRun(*run_, kExitCompleted); }), kExitCompleted);
  EXPECT_EQ(run_->trap, TrapState::kDisarmed);
  EXPECT_EQ(storeReleases_, 1);
  // EndRun clears the function before calling it, so a later EndRun cannot release the store
  // twice.
  EXPECT_FALSE(run_->releaseStore);
  EXPECT_EQ(run_->console.attribute(), 0x07);
  std::string bottom = "\u255A";
  // The line character takes several bytes in UTF-8, so it is appended 77 times; a string's fill
  // count repeats a single byte.
  for (int i = 0; i < 77; ++i) bottom += "\u2550";
  EXPECT_EQ(row(25), bottom + "\u255D");  // the frame stays for the prompt below it
}

TEST_F(ReportTest, EndRunAbandonsAListingLeftOpen) {
  OpenListingOn listing(host_, *run_);
  // No report runs here, so it is EndRun's own closeTextFiles that abandons the listing.
  EXPECT_EQ(end([&] { EndRun(*run_, kExitFailed); }), kExitFailed);
  listing.expectAbandoned();
  EXPECT_EQ(storeReleases_, 1);
}

TEST_F(ReportTest, CountdownCountsTenthsOfTheClock) {
  CountdownWait(*run_, 0);
  CountdownWait(*run_, -3);
  EXPECT_EQ(host_.clock.readings, 0);  // nothing to wait for

  host_.keyboard.keys.push_back('q');  // typed before the wait began
  CountdownWait(*run_, 15);
  EXPECT_TRUE(host_.keyboard.keys.empty());
  EXPECT_LE(elapsed(), 15);  // one step of at most a tenth

  // Three seconds before midnight, a five-second wait runs its full length
  // across the fall back to 0.
  host_.clock.now = start_ = kDay - 300;
  CountdownWait(*run_, 5);
  EXPECT_GE(elapsed(), 490);
  EXPECT_LE(elapsed(), 510);
  // The clock now stands near 200: 300 hundredths passed before midnight and about 200 after it.
  EXPECT_LT(host_.clock.now, 300);
}

// A cron job's standard input, /dev/null, shows its end only when it is
// read: the countdown looks before it waits, so not even one tenth passes.
TEST(CountdownOnEndedInput, ReturnsBeforeTheFirstTenth) {
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  testing::FakeHost fake;
  PosixKeyboard keyboard(null);
  // Only the keyboard is real. The clock stays fake, so that its count of readings can show that
  // the wait did not begin.
  Host host{fake.terminal, keyboard, fake.clock, fake.tone, fake.environment};
  talvoren::Run run(host, DriveMap::fromEnvironment(fake.environment));
  CountdownWait(run, 15);
  EXPECT_EQ(fake.clock.readings, 0);
  EXPECT_TRUE(keyboard.ended());
  ::close(null);
}

}  // namespace
}  // namespace talvoren
