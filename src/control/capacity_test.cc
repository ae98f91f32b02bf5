#include "control/capacity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fixture/fake_host.h"
#include "listing/entry_store.h"
#include "platform/memory.h"
#include "services/errors.h"

namespace talvoren {
namespace {

TEST(ChooseCapacity, FromTheMemoryFigures) {
  struct Case {
    std::int32_t expanded;
    std::int32_t conventional;
    int capacity;
    StorePool pool;
  };
  const Case cases[] = {
      {0, 350987, 13000, StorePool::kConventional},  // 12999.52 rounds up
      {0, 350986, 12999, StorePool::kConventional},  // 12999.48 rounds down
      {0, 300000, 11111, StorePool::kConventional},
      {0, 2000000, 13000, StorePool::kConventional},  // capped
      {4194304, 100000, 13000, StorePool::kExpanded},
      {16384, 16383, 607, StorePool::kExpanded},          // strictly more expanded
      {300000, 300000, 11111, StorePool::kConventional},  // a tie stays conventional
      {0, 27 * 100 + 13, 100, StorePool::kConventional},
      {0, 27 * 100 + 14, 101, StorePool::kConventional},
      {0, 0, 0, StorePool::kConventional},
      {0, 324, 12, StorePool::kConventional},
      // A heap below 64 KB: no expanded memory still counts as more.
      {0, -65536, 0, StorePool::kExpanded},
      {-65536, -65536, -2427, StorePool::kConventional},
  };
  for (const Case& c : cases) {
    const CapacityChoice choice = chooseCapacity(c.expanded, c.conventional);
    EXPECT_EQ(choice.capacity, c.capacity) << c.expanded << " / " << c.conventional;
    EXPECT_EQ(choice.pool, c.pool) << c.expanded << " / " << c.conventional;
  }
}

TEST(ChooseCapacity, TheHostFiguresGiveTheLargestCapacity) {
  const StoreMemory memory = queryStoreMemory();
  EXPECT_TRUE(memory.trimConfirmed);
  EXPECT_EQ(memory.expandedBytes, 0);
  const CapacityChoice choice = chooseCapacity(memory.expandedBytes, memory.conventionalBytes);
  EXPECT_EQ(choice.capacity, 13000);
  EXPECT_EQ(choice.pool, StorePool::kConventional);
}

TEST(StoreBudget, SmallCapacitiesKeepTheirRefusals) {
  for (int capacity = -3; capacity <= 14; ++capacity) {
    EntryStore store;
    std::int32_t budget = storeBudget(StorePool::kConventional, capacity);
    const int expected = capacity == 0 ? 6 : (capacity < 13 ? 7 : 0);
    EXPECT_EQ(store.create(StorePool::kConventional, capacity, budget), expected) << capacity;
  }
  EXPECT_EQ(storeBudget(StorePool::kConventional, 12), 312);
  EXPECT_EQ(storeBudget(StorePool::kConventional, 0), 0);
}

TEST(StoreBudget, Figures) {
  // Capacity 13000: index and working space 65,261 bytes, cleared 65,262,
  // data from 65,264; 12,999 records of 118 bytes take 23 whole blocks of 555
  // and a last block of 234 (27,623 bytes, rounded to 27,632).
  EXPECT_EQ(storeBudget(StorePool::kConventional, 13000), 65264 + 23 * 65536 + 27632);
  // Capacity 13: data from 336, 12 records in a block of 1,440.
  EXPECT_EQ(storeBudget(StorePool::kConventional, 13), 336 + 1440);
  // Expanded: 4 pages of index, 95 pages of 138 records.
  EXPECT_EQ(storeBudget(StorePool::kExpanded, 13000), (4 + 95) * 16384);
}

// Puts texts of `length` into elements 1..entries up to the first failure;
// the code of the last put, and in `stored` how many went in.
int fill(EntryStore& store, int entries, std::size_t length, int* stored = nullptr) {
  int code = 0;
  int element = 1;
  for (; element <= entries; ++element) {
    std::string text = std::to_string(element);
    text.resize(length, 'x');
    code = store.put(element, text);
    if (code != 0) break;
  }
  if (stored != nullptr) *stored = element - 1;
  return code;
}

TEST(CapacityCheck, AnnouncesTheLargestCapacityAndCreatesTheStore) {
  testing::FakeHost host;
  auto run = host.makeRun();
  EntryStore store;
  capacityCheck(*run, store);
  EXPECT_EQ(run->state.capacity, 13000);
  EXPECT_EQ(run->state.storePool, StorePool::kConventional);
  EXPECT_EQ(run->ecode, 0);
  ASSERT_TRUE(store.exists());
  // The scan stops after capacity - 1 entries, and all of the longest kind fit.
  EXPECT_EQ(fill(store, 12999, 115), 0);
  std::string text;
  int count = 0;
  ASSERT_EQ(store.get(12999, 115, text, count), 0);
  EXPECT_EQ(text.substr(0, 6), "12999x");
  ASSERT_TRUE(run->releaseStore);
  run->releaseStore();
  EXPECT_FALSE(store.exists());
}

TEST(CapacityCheck, TheBudgetIsTight) {
  for (const StorePool pool : {StorePool::kConventional, StorePool::kExpanded}) {
    const std::int32_t unit = pool == StorePool::kExpanded ? 16384 : 16;
    EntryStore store;
    std::int32_t budget = storeBudget(pool, 13000) - unit;
    ASSERT_EQ(store.create(pool, 13000, budget), 0);
    int stored = 0;
    EXPECT_EQ(fill(store, 12999, 115, &stored), 10);
    // 16 bytes less leave out the last entry; a page less, the last page's.
    EXPECT_EQ(stored, pool == StorePool::kConventional ? 12998 : 94 * 138);
  }
}

TEST(CapacityCheck, EntriesOfAnyLengthFit) {
  // The scan's entries are 40 to 115 characters; whatever their mix, the
  // budget for capacity - 1 of the longest takes them.
  for (const int capacity : {13, 600, 5000}) {
    for (const StorePool pool : {StorePool::kConventional, StorePool::kExpanded}) {
      EntryStore store;
      std::int32_t budget = storeBudget(pool, capacity);
      ASSERT_EQ(store.create(pool, capacity, budget), 0);
      std::mt19937 random(static_cast<unsigned>(capacity));
      for (int element = 1; element < capacity; ++element) {
        const std::size_t length = 40 + random() % 76;
        ASSERT_EQ(store.put(element, std::string(length, 'e')), 0) << capacity << ": " << element;
      }
    }
  }
}

TEST(CapacityCheck, TheExpandedPoolWhenItOffersMore) {
  testing::FakeHost host;
  auto run = host.makeRun();
  EntryStore store;
  capacityCheck(*run, store, StoreMemory{4194304, 300000, true});
  EXPECT_EQ(run->state.capacity, 13000);
  EXPECT_EQ(run->state.storePool, StorePool::kExpanded);
  EXPECT_EQ(fill(store, 12999, 115), 0);
  run->releaseStore();
  EXPECT_FALSE(store.exists());
}

TEST(CapacityCheck, TrimNotConfirmed) {
  testing::FakeHost host;
  auto run = host.makeRun();
  EntryStore store;
  try {
    capacityCheck(*run, store, StoreMemory{0, 524288, false});
    FAIL() << "the run goes on";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.exitStatus, kExitFailed);
  }
  EXPECT_EQ(run->console.rowText(22).find("Unable to use Setmem"), 29u);
  EXPECT_FALSE(store.exists());
  EXPECT_FALSE(run->releaseStore);
}

TEST(CapacityCheck, NoMemoryEndsInTheECodeReport) {
  struct Case {
    std::int32_t conventional;
    std::string report;
  };
  const Case cases[] = {
      {0, "ECode error: 6, Element: 1"},
      {27 * 12, "ECode error: 7, Element: 1"},
      {-65536, "ECode error: 7, Element: 1"},
  };
  for (const Case& c : cases) {
    testing::FakeHost host;
    auto run = host.makeRun();
    EntryStore store;
    try {
      capacityCheck(*run, store, StoreMemory{0, c.conventional, true});
      FAIL() << "the run goes on with " << c.conventional;
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.exitStatus, kExitFailed);
    }
    EXPECT_NE(run->console.rowText(22).find(c.report), std::string::npos)
        << c.conventional << ": " << run->console.rowText(22);
    EXPECT_FALSE(store.exists());
  }
}

}  // namespace
}  // namespace talvoren

namespace talvoren {
namespace {

// Row 24 after the completion message, in colour 14 on 0 as the display
// shows it (yellow on the frame's blue, bright on a monochrome screen);
// nothing when every free file was listed.
TEST(ShowNotListed, SaysHowManyAndTheCapacityInYellow) {
  struct Case {
    std::int32_t notListed;
    std::int16_t capacity;
    bool colour;
    std::string text;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {2001, 13000, true, "Not listed: 2001 more free files (the capacity is 13000 files).", 0x1E},
      {1, 607, false, "Not listed: 1 more free files (the capacity is 607 files).", 0x0F},
      {0, 13000, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notListed);
    testing::FakeHost host;
    host.terminal.tty = c.colour;
    host.terminal.colour = c.colour;
    host.terminal.rows = 25;
    host.terminal.columns = 80;
    auto run = host.makeRun();
    run->console.DrawTitleScreen();
    run->state.capacity = c.capacity;
    run->state.notListedCount = c.notListed;
    showNotListed(run->console, run->state);

    const int column = 40 - static_cast<int>(c.text.size()) / 2;
    const std::string row = "║" + std::string(static_cast<std::size_t>(column - 2), ' ') + c.text +
                            std::string(79 - column - c.text.size(), ' ') + "║";
    EXPECT_EQ(run->console.rowText(24), row);
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      EXPECT_EQ(run->console.cell(24, column + static_cast<int>(i)).attr, c.attribute) << i;
    }
  }
}

}  // namespace
}  // namespace talvoren
