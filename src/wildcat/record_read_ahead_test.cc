// The record loop reads the database through the read-ahead buffer: every
// record must come out as a read of its own would give it, wherever it lies
// against the buffer's refills.
#include "wildcat/record_read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs_writer/database_writer.h"
#include "fixture/fake_host.h"
#include "wildcat/file_database.h"

namespace talvoren {
namespace {

using bbs_writer::databaseBytes;
using bbs_writer::DatabaseFile;
using bbs_writer::DatabaseRecord;
using bbs_writer::recordBytes;

DatabaseRecord named(const std::string& name, std::int32_t status) {
  DatabaseRecord record;
  record.name = name;
  record.status = status;
  record.area = 1;
  record.description = "the file called " + name;
  return record;
}

// The names of the live records and the number of records read before the
// end of the data.
struct Walk {
  std::vector<std::string> names;
  int records = 0;
};

Walk walk(Run& run) {
  Walk result;
  FileDatabase database = openFileDatabase(run);
  run.state.recordNumber = 0;
  for (;;) {
    ++run.state.recordNumber;
    const RecordRead read = readNextRecord(run, database);
    if (read == RecordRead::kEndOfData) break;
    ++result.records;
    FileRecord decoded;
    if (read == RecordRead::kLive && decodeRecord(database.record, 50, decoded)) {
      result.names.push_back(decoded.name);
    }
  }
  return result;
}

TEST(RecordReadAhead, EveryRecordAcrossTheRefillsAndAPartialLastOne) {
  struct Case {
    std::uint16_t recordLength;
    int records;
  };
  // Lengths that no refill boundary divides, over several refills; the
  // longest record; records that end exactly at a refill's end.
  const Case cases[] = {{197, 1500}, {1000, 400}, {32767, 12}, {4096, 100}, {164, 3}};
  for (const Case& c : cases) {
    testing::FakeHost host;
    auto run = host.makeRun();
    run->bbs.fileDbPath = "C:\\WILDCAT\\";
    run->bbs.maxFileAreas = 50;
    DatabaseFile file;
    file.recordLength = c.recordLength;
    std::vector<std::string> expected;
    for (int n = 1; n <= c.records; ++n) {
      // Appended, not "F" + ...: GCC 12 at -O3 takes that for an overlapping copy.
      std::string name = "F";
      name += std::to_string(n) + ".ZIP";
      // Every seventh record is not live.
      const bool live = n % 7 != 0;
      file.records.push_back(named(name, live ? 0 : n));
      if (live) expected.push_back(name);
    }
    file.trailing = recordBytes(named("CUT.ZIP", 0), c.recordLength).substr(0, c.recordLength - 1u);
    host.drive.write("WILDCAT/ALLFILES.DAT", databaseBytes(file));

    const Walk seen = walk(*run);
    EXPECT_EQ(seen.records, c.records) << c.recordLength;
    EXPECT_EQ(seen.names, expected) << c.recordLength;
    EXPECT_EQ(run->ecode, 0);
  }
}

}  // namespace
}  // namespace talvoren
