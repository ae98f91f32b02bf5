// `talvoren --check` as a sysop runs it on a new board or after a change to
// TALVOREN.CFG: the plain report on standard output, the exit status, and
// a board left exactly as it was, byte for byte and time for time.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace talvoren::e2e {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` with its bytes (treeOf) and its times, owner and
// inode, so that a file written, replaced, touched or made anew shows.
std::map<std::string, std::string> stampsOf(const fs::path& root) {
  std::map<std::string, std::string> stamps = treeOf(root);
  // The root is added under its own name because its times change too when something directly
  // inside it is created, renamed or removed, even if the entry is gone again by the second look.
  stamps["."] = "";
  for (auto& [name, entry] : stamps) {
    struct stat info {};
    const fs::path path = name == "." ? root : root / name;
    // lstat describes a symbolic link itself, not its target, so a link that is swapped or given a
    // new owner shows, and a dangling link is still stamped.
    if (lstat(path.c_str(), &info) != 0) {
      // An entry that disappears between the listing and this call is marked instead of failing
      // here, so the comparison of the two maps reports it by name.
      entry += " gone";
      continue;
    }
    // The inode number shows a file replaced by a rename even when its bytes are equal. The change
    // time shows a write whose modification time was set back afterwards, since a program cannot
    // choose that time. Access times are left out because the check has to read these files.
    entry += " inode " + std::to_string(info.st_ino) + " owner " + std::to_string(info.st_uid) +
             " modified " + std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec) + " changed " +
             std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
  }
  return stamps;
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Check, AGoodBoardIsShownWholeAndLeftAsItWas) {
  TestBbs bbs;
  bbs.configuration =
      "; nightly listings\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.BBS /CLS /PAUSE\r\n"
      "OUTFILE=C:\\LISTINGS\\FREE.RIP\r\n"
      "BYAREA=TRUE\r\n"
      "EXCLUDE=5-7,9\r\n"
      "EXLCUDE=3\r\n";
  bbs.write();
  // Only this listing exists beforehand, which is why listing 2 "would replace the existing file"
  // while 1 and 3 "would be created".
  bbs.drive.write("LISTINGS/FREE.BBS", "yesterday's listing\r\n");
  bbs.drive.write("WILDCAT/TALVOREN.RIP", "!|*\r\n!|e\r\n");
  // A temporary of a run that is gone: a run would remove it, a check not.
  bbs.drive.write("LISTINGS/.TALVOREN-999999-AB12CD.TMP", "dead run");
  // Taken after the last set-up write, so any later difference comes from the check. The stale
  // temporary is part of it and has to survive.
  const auto before = stampsOf(bbs.root());

  const ProgramResult result = bbs.run({"--check"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(stampsOf(bbs.root()), before) << "the check changed the board";

  const std::string c = bbs.root().string();
  const std::string w = c + "/WILDCAT/";
  const std::string l = c + "/LISTINGS/";
  // The whole report is compared line by line, so an added, lost or moved line fails. The record
  // lengths are derived from the file sizes: FILEAREA.DAT is 10 equal records, while ALLFILES.DAT
  // is divided by 3 because a header of one record length precedes its 2 files.
  EXPECT_EQ(
      lines(result.out),
      (std::vector<std::string>{
          "talvoren --check: what a run would read and write; nothing is written",
          "configuration file: C:\\WILDCAT\\TALVOREN.CFG (" + w + "TALVOREN.CFG)",
          "  line 2: OUTFILE=C:\\LISTINGS\\FREE.TXT",
          "  line 3: OUTFILE=C:\\LISTINGS\\FREE.BBS /CLS /PAUSE",
          "  line 4: OUTFILE=C:\\LISTINGS\\FREE.RIP",
          "  line 5: BYAREA=TRUE",
          "  line 6: EXCLUDE=5-7,9",
          "settings:",
          "  file database: ALLFILES.DAT (no GROUP= line sets it)",
          "  files with a download password: left out (no PASSWORD= line sets it)",
          "  files off line: left out (no OFFLINE= line sets it)",
          "  grouped by file area: yes (line 5)",
          "  form: two lines per file (no FORMAT= line sets it)",
          "  excluded areas: 5-7, 9 (line 6)",
          "MAKEWILD.DAT: C:\\WILDCAT\\MAKEWILD.DAT (" + w +
              "MAKEWILD.DAT): Wildcat! 4 layout, 1 record, BBS \"Test BBS\", 10 file areas, 2 "
              "conferences",
          "FILEAREA.DAT: C:\\WILDCAT\\FILEAREA.DAT (" + w + "FILEAREA.DAT): " + "10 records of " +
              std::to_string(bbs.drive.read("WILDCAT/FILEAREA.DAT").size() / 10) + " bytes",
          "file database: C:\\WILDCAT\\ALLFILES.DAT (" + w + "ALLFILES.DAT): 2 records of " +
              std::to_string(bbs.drive.read("WILDCAT/ALLFILES.DAT").size() / 3) + " bytes",
          "free files: 2 would be listed",
          "listing 1: C:\\LISTINGS\\FREE.TXT (" + l + "FREE.TXT)",
          "  text; options: none",
          "  would be created",
          "listing 2: C:\\LISTINGS\\FREE.BBS (" + l + "FREE.BBS)",
          "  display file with @ codes; options: /CLS /PAUSE",
          "  would replace the existing file",
          "listing 3: C:\\LISTINGS\\FREE.RIP (" + l + "FREE.RIP)",
          "  RIP file with the template TALVOREN.RIP (" + w +
              "TALVOREN.RIP), 2 lines; options: none",
          "  would be created",
          "notes:",
          "  C:\\WILDCAT\\TALVOREN.CFG (" + w +
              "TALVOREN.CFG) line 7 \"EXLCUDE=3\": EXLCUDE= is no key of the configuration, so "
              "the line sets nothing; did you mean EXCLUDE=?",
          "result: a run would complete; exit status 0",
      }))
      << result.out;

  // The run that follows does what the check said.
  const ProgramResult run = bbs.run();
  EXPECT_EQ(run.status, 0) << run.out;
  // The names are expected in alphabetical order, not in the order of the OUTFILE= lines.
  EXPECT_EQ(bbs.listingNames(), (std::vector<std::string>{"FREE.BBS", "FREE.RIP", "FREE.TXT"}));
}

TEST(Check, TheFilesPastTheCapacityAreCounted) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  // The board's default files are dropped so that the counts below depend on this loop alone.
  bbs.database.records.clear();
  // A store of capacity n takes n - 1 entries, so 13000 gives 12999 listed files; of the 13002
  // written here, 13002 - 12999 = 3 are left to be counted.
  for (int i = 1; i <= 13002; ++i) {
    bbs.database.records.push_back(freeFile(1, "F" + std::to_string(i) + ".ZIP", i, 34392, 1, "d"));
  }
  bbs.write();
  const ProgramResult result = bbs.run({"--check"});
  EXPECT_EQ(result.status, 0);
  // The newlines at both ends pin the full line, so nothing may stand before or after these words.
  EXPECT_TRUE(holds(result.out,
                    "\nfree files: 12999 would be listed; 3 more past the capacity of 13000 files "
                    "would not be\n"))
      << result.out;
  EXPECT_TRUE(bbs.listingNames().empty());
}

// Each thing that would end a real run is named with its run error or
// ECode and the reason, and the check ends with exit status 1; the real run
// on the same board fails too. Nothing is written either way.
TEST(Check, EveryFaultThatWouldEndARunIsNamed) {
  struct Case {
    const char* name;
    std::function<void(TestBbs&)> make;  // after write()
    std::vector<std::string> said;       // lines of the report, in order
    std::string configuration = "";      // "" keeps the default
  };
  // The expected texts are fragments because the host path in the middle of a line differs from
  // board to board: "/NOPE/A.TXT)" starts right after the temporary root. In the last case the
  // blank before OUTFILE= is the fault: the line is not accepted, which leaves the configuration
  // without a listing.
  const std::vector<Case> cases = {
      {"missing listing directory",
       [](TestBbs&) {},
       {"  FAULT: a run would end here: run error 76",
        "    the screen: ERROR preparing: C:\\NOPE\\A.TXT",
        "/NOPE/A.TXT): No such file or directory: there is no directory "},
       "OUTFILE=C:\\NOPE\\A.TXT\r\n"},
      {"refused target",
       [](TestBbs&) {},
       {"  FAULT: a run would end here: run error 70",
        "the listing would replace one of the BBS's own files or the configuration file"},
       "OUTFILE=C:\\WILDCAT\\TALVOREN.CFG\r\n"},
      {"a program's name",
       [](TestBbs&) {},
       {"  FAULT: a run would end here: run error 70",
        "a listing is never named like a program, a batch file or a data file"},
       "OUTFILE=C:\\LISTINGS\\FREE.EXE\r\n"},
      {"a directory in the way",
       [](TestBbs& bbs) { fs::create_directories(bbs.root() / "LISTINGS/FREE.TXT"); },
       {"  FAULT: a run would end here: run error 75", "/LISTINGS/FREE.TXT): Is a directory"},
       "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"},
      {"missing database",
       [](TestBbs& bbs) { fs::remove(bbs.home() / "ALLFILES.DAT"); },
       {"  FAULT: a run would end here: ECode 258", "    the screen: ECode error: 258, Element: 1",
        "    opening C:\\WILDCAT\\ALLFILES.DAT ("}},
      {"missing MAKEWILD.DAT",
       [](TestBbs& bbs) { fs::remove(bbs.home() / "MAKEWILD.DAT"); },
       {"  FAULT: a run would end here: ECode 258",
        "    the screen: Unable to locate MAKEWILD.DAT in the DOS path.",
        "    looking for MAKEWILD.DAT: it is neither in the current directory"}},
      {"misread MAKEWILD.DAT",
       [](TestBbs& bbs) {
         // A copy of the board's own valid data with only the version changed, so the version is
         // the one thing that can be refused.
         writer::MakewildFile makewild = bbs.makewild;
         makewild.versionText = "2.00";
         bbs.drive.write("WILDCAT/MAKEWILD.DAT", writer::makewildBytes(makewild));
       },
       {"  FAULT: a run would end here\n", "    the screen: Unsupported MAKEWILD version: 2.00"}},
      {"missing FILEAREA.DAT",
       [](TestBbs& bbs) { fs::remove(bbs.home() / "FILEAREA.DAT"); },
       {"    the screen: UNABLE TO LOCATE FILEAREA.DAT - must be in Wildcat! HOME directory."},
       "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nBYAREA=TRUE\r\n"},
      {"bad format",
       [](TestBbs&) {},
       {"    the screen: Configuration file: TALVOREN.CFG bad format. See documentation.",
        "/TALVOREN.CFG): the file cannot be used",
        ": no OUTFILE= line was accepted; at least one such as OUTFILE=C:\\LISTINGS\\FREE.TXT is "
        "needed",
        "  C:\\WILDCAT\\TALVOREN.CFG ("},
       " OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBbs bbs;
    // The configuration has to be set before write() puts it on the drive, and the fault made
    // after it, or write() would restore the file that was removed or spoiled.
    if (!c.configuration.empty()) bbs.configuration = c.configuration;
    bbs.write();
    c.make(bbs);
    const auto before = stampsOf(bbs.root());
    const ProgramResult result = bbs.run({"--check"});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err, "");
    // The search resumes behind the previous match, which checks the order as well as the
    // presence. A missing part leaves the position alone, so the parts after it are still looked
    // for and reported separately.
    std::size_t at = 0;
    for (const std::string& part : c.said) {
      const std::size_t found = result.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\n" << result.out;
      if (found != std::string::npos) at = found + part.size();
    }
    // The closing bracket ends the count of faults, as in "(2 faults above); exit status 1", and
    // nothing may follow it.
    EXPECT_TRUE(result.out.ends_with("); exit status 1\n")) << result.out;
    EXPECT_EQ(stampsOf(bbs.root()), before) << "the check changed the board";
    EXPECT_EQ(result.out.find("\u2551"), std::string::npos) << "no console frame";

    // The real run comes after the comparison of the stamps, since it is free to change the board.
    const ProgramResult run = bbs.run();
    EXPECT_EQ(run.status, 1) << "the real run fails too";
  }
}

// Two listings a run would refuse, and a good one: each refused one is
// named, not only the first.
TEST(Check, EachRefusedListingIsNamed) {
  TestBbs bbs;
  bbs.configuration =
      "OUTFILE=C:\\NOPE\\A.TXT\r\nOUTFILE=C:\\LISTINGS\\B.TXT\r\nOUTFILE=C:\\WILDCAT\\X.DAT\r\n";
  bbs.write();
  const ProgramResult result = bbs.run({"--check"});
  EXPECT_EQ(result.status, 1);
  // The good listing stands between the two refused ones and keeps number 2, so refused listings
  // are numbered too and the check goes on past the first fault.
  EXPECT_TRUE(
      holds(result.out, "listing 2: C:\\LISTINGS\\B.TXT (" + bbs.root().string() +
                            "/LISTINGS/B.TXT)\n  text; options: none\n  would be created\n"))
      << result.out;
  EXPECT_TRUE(holds(result.out, "run error 76")) << result.out;
  EXPECT_TRUE(holds(result.out, "\nresult: a run would fail (2 faults above); exit status 1\n"))
      << result.out;
}

// A listing directory on a file system mounted read-only (root writes in
// every directory otherwise) or without write permission: the check names
// what the run meets.
TEST(Check, AnUnwritableListingDirectoryIsNamed) {
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\n";
  bbs.write();
  const std::string listings = (bbs.root() / "LISTINGS").string();
  // Called through beforeStart ahead of each program start; 125 marks a machine where the
  // directory could not be made read-only, and is looked for below as the exit status.
  auto readOnly = [listings] {
    // Without root the permission bits are enough. Root passes over them, so it needs a read-only
    // mount instead.
    if (geteuid() != 0) return chmod(listings.c_str(), 0555) == 0 ? 0 : 125;
    // A mount namespace of its own keeps the mounts below away from the rest of the machine, and
    // they vanish with the process.
    if (unshare(CLONE_NEWNS) != 0) return 125;
    // Where "/" is a shared mount, new mounts would still spread to the original namespace; making
    // the whole tree private stops that.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 125;
    // Binding the directory onto itself turns it into a mount point, which can then have flags of
    // its own.
    if (mount(listings.c_str(), listings.c_str(), nullptr, MS_BIND, nullptr) != 0) return 125;
    // The read-only flag needs this second call because Linux ignores it on the first bind.
    // MS_BIND beside MS_REMOUNT limits the change to this mount point, leaving the underlying file
    // system writable.
    if (mount(nullptr, listings.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 125;
    }
    return 0;
  };
  ProgramRun check = bbs.programRun({"--check"});
  check.beforeStart = readOnly;
  const ProgramResult checked = runProgram(check);
  ProgramRun run = bbs.programRun();
  run.beforeStart = readOnly;
  const ProgramResult ran = runProgram(run);
  // Restores what the branch without root changed, and does so before the skip below can leave the
  // test.
  chmod(listings.c_str(), 0755);
  if (checked.status == 125) GTEST_SKIP() << "no read-only directory on this machine";
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_TRUE(holds(checked.out, "  FAULT: a run would end here: run error 70\n")) << checked.out;
  // The reason follows the way the directory was closed: the mount for root, the permission bits
  // for others. The run error is 70 in both cases.
  EXPECT_TRUE(holds(checked.out, geteuid() == 0 ? "Read-only file system" : "Permission denied"))
      << checked.out;
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"));
  EXPECT_TRUE(bbs.listingNames().empty());
}

// Run as root, the check follows no link that a run would refuse: another
// user's link in place of the listing, or of its directory, is refused as a
// run refuses it, and what it points to is not looked at.
TEST(Check, AsRootAnotherUsersLinkIsRefusedAndNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TestBbs bbs;
  bbs.configuration = "OUTFILE=C:\\LISTINGS\\FREE.TXT\r\nOUTFILE=C:\\UP\\FREE.TXT\r\n";
  bbs.write();
  talvoren::testing::TempDir elsewhere;
  // Both link targets exist, so a check that followed either link would report "would replace",
  // which is ruled out below.
  elsewhere.write("secret.txt", "not a listing\r\n");
  elsewhere.write("dir/FREE.TXT", "not a listing either\r\n");
  fs::create_symlink(elsewhere.path() / "secret.txt", bbs.root() / "LISTINGS/FREE.TXT");
  fs::create_symlink(elsewhere.path() / "dir", bbs.root() / "UP");
  // lchown changes the owner of the link itself; chown would follow it and give away the target
  // instead.
  ASSERT_EQ(lchown((bbs.root() / "LISTINGS/FREE.TXT").c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown((bbs.root() / "UP").c_str(), 65534, 65534), 0);
  // Both trees are stamped after the change of owner, which itself alters the links' change times.
  const auto before = stampsOf(bbs.root());
  const auto outside = stampsOf(elsewhere.path());

  const ProgramResult result = bbs.run({"--check"});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_TRUE(holds(result.out, "\nresult: a run would fail (2 faults above); exit status 1\n"))
      << result.out;
  EXPECT_FALSE(holds(result.out, "would replace")) << "a refused link was followed";
  for (const char* listing : {"C:\\LISTINGS\\FREE.TXT", "C:\\UP\\FREE.TXT"}) {
    // The two lines are matched as one text, so each listing must have its own fault directly
    // above its screen message.
    EXPECT_TRUE(holds(result.out, std::string("  FAULT: a run would end here: run error 70\n") +
                                      "    the screen: ERROR preparing: " + listing + "\n"))
        << listing << "\n"
        << result.out;
  }
  EXPECT_EQ(stampsOf(bbs.root()), before);
  EXPECT_EQ(stampsOf(elsewhere.path()), outside);

  const ProgramResult run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.row(22), framedRow("DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"));
  EXPECT_EQ(elsewhere.read("secret.txt"), "not a listing\r\n");
  EXPECT_EQ(elsewhere.read("dir/FREE.TXT"), "not a listing either\r\n");
}

TEST(Check, IsInTheUsageAndTakesCfg) {
  TestBbs bbs;
  bbs.write();
  // The name is given without a directory below and is found in C:\WILDCAT.
  bbs.drive.write("WILDCAT/NIGHT.CFG", "OUTFILE=C:\\LISTINGS\\NIGHT.TXT\r\n");
  const ProgramResult result = bbs.run({"--check", "/CFG=NIGHT.CFG"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(holds(result.out, "configuration file: C:\\WILDCAT\\NIGHT.CFG (")) << result.out;
  EXPECT_TRUE(holds(result.out, "listing 1: C:\\LISTINGS\\NIGHT.TXT (")) << result.out;
  EXPECT_TRUE(holds(bbs.run({"--help"}).out, "talvoren --check [/CFG=NAME]"));

  // Written after the name, --check is refused before anything runs: never
  // a run that writes.
  const ProgramResult after = bbs.run({"/CFG=NIGHT.CFG", "--check"});
  // Status 2 sets a refused command line apart from status 1, a board on which a run would fail,
  // and the message goes to standard error, not into a report.
  EXPECT_EQ(after.status, 2);
  EXPECT_TRUE(holds(after.err, "--check must be the first argument")) << after.err;
  EXPECT_TRUE(bbs.listingNames().empty());
}

}  // namespace
}  // namespace talvoren::e2e
