#include "listing/entry_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvoren {
namespace {

// A text of `length` characters that names `tag` at its start.
std::string textOf(const std::string& tag, std::size_t length, char fill = '.') {
  std::string text = tag;
  text.resize(length, fill);
  return text;
}

// An entry as the scan stores it, by file name: area, name, then a tail of
// `length` - 17 characters that tells equal keys apart.
std::string entry(const std::string& name, const std::string& tail, std::size_t length = 45) {
  std::string text = "    1" + name;
  text.resize(17, ' ');
  return textOf(text + tail, length);
}

std::string read(EntryStore& store, int element) {
  std::string text;
  int count = -1;
  EXPECT_EQ(store.get(element, 0, text, count), 0);
  EXPECT_EQ(store.get(element, count, text, count), 0);
  return count == 0 ? std::string() : text;
}

// A conventional store; `budget` := its free data bytes.
int make(EntryStore& store, int capacity, std::int32_t budget, std::int32_t* free = nullptr) {
  const int code = store.create(StorePool::kConventional, capacity, budget);
  if (free != nullptr) *free = budget;
  return code;
}

// The tail (characters 18 on) of elements 1..n, in order.
std::string tails(EntryStore& store, int n) {
  std::string order;
  for (int element = 1; element <= n; ++element) order += read(store, element).substr(17, 1);
  return order;
}

TEST(EntryStoreCodes, NoStoreBeforeCreateAndAfterRelease) {
  EntryStore store;
  std::string text;
  int count = 0;
  EXPECT_EQ(store.put(1, "X"), 3);
  EXPECT_EQ(store.get(1, 10, text, count), 3);
  EXPECT_EQ(store.sortByKey(1, 1, 1), 3);
  ASSERT_EQ(make(store, 20, 4000), 0);
  EXPECT_EQ(store.put(1, "X"), 0);
  EXPECT_EQ(store.release(StorePool::kExpanded), 0);  // another pool: the store stays
  EXPECT_EQ(store.put(2, "Y"), 0);
  EXPECT_EQ(store.release(StorePool::kConventional), 0);
  EXPECT_FALSE(store.exists());
  EXPECT_EQ(store.put(1, "X"), 3);
  EXPECT_EQ(store.get(1, 10, text, count), 3);
  EXPECT_EQ(store.sortByKey(1, 1, 1), 3);
}

TEST(EntryStoreCodes, CreateLimits) {
  struct Case {
    int capacity;
    std::int32_t budget;
    int code;
  };
  // 5 * (capacity + 1) + 256 is the index and working space.
  const Case cases[] = {
      {13, 0, 6},           // no budget
      {0, 0, 6},            //
      {12, 312, 7},         // 321 bytes of index do not fit 312
      {13, 338, 0},         // 326 do fit 338
      {13, 325, 7},         // a budget that is no multiple of 16 may be reached ...
      {13, 326, 0},         // ... to its last byte
      {15, 336, 7},         // a multiple of 16 must be exceeded: 336 of 336
      {15, 337, 0},         //
      {13049, 70000, 0},    // 13,050 index records fit one segment
      {13050, 70000, 7},    //
      {13050, 2000000, 7},  //
      {-1, 4000, 7},        //
  };
  for (const Case& c : cases) {
    EntryStore store;
    EXPECT_EQ(make(store, c.capacity, c.budget), c.code) << c.capacity << " / " << c.budget;
    EXPECT_EQ(store.exists(), c.code == 0);
  }
}

TEST(EntryStoreCodes, CreateGivesTheFreeDataBytes) {
  struct Case {
    int capacity;
    std::int32_t budget;
    std::int32_t free;
  };
  // Capacity 13 clears 328 bytes, so the data area starts at 336; capacity 20
  // clears 362, data from 368.
  const Case cases[] = {
      {13, 338, 16 - 10},                         // area 352: one block of 16
      {13, 400, 64 - 10},                         //
      {13, 390, 64 - 10},                         // rounded up to 400
      {20, 368 + 65536, 65535 - 10},              // one whole block
      {20, 368 + 65536 + 160, 65525 + 160 - 10},  // and a remainder block
      {20, 368 + 3 * 65536, 3 * 65525},
  };
  for (const Case& c : cases) {
    EntryStore store;
    std::int32_t free = 0;
    EXPECT_EQ(make(store, c.capacity, c.budget, &free), 0);
    EXPECT_EQ(free, c.free) << c.capacity << " / " << c.budget;
  }
}

TEST(EntryStoreCodes, ElementNumbersUpToCapacity) {
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  std::string text;
  int count = 0;
  EXPECT_EQ(store.put(20, "LAST"), 0);
  EXPECT_EQ(store.get(20, 4, text, count), 0);
  EXPECT_EQ(text, "LAST");
  EXPECT_EQ(store.put(21, "OVER"), 8);
  EXPECT_EQ(store.get(21, 4, text, count), 8);
  EXPECT_EQ(store.put(0, "ZERO"), 0);  // element 0 exists
  EXPECT_EQ(store.sortByKey(21, 1, 4), 8);
}

TEST(EntryStoreCodes, SecondCreateReusesALargeEnoughArea) {
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  ASSERT_EQ(store.put(1, "OLD"), 0);
  std::int32_t free = 0;
  EXPECT_EQ(make(store, 20, 4001, &free), 1);  // 4016 bytes would be needed
  EXPECT_EQ(read(store, 1), "OLD");            // the store is as it was
  EXPECT_EQ(make(store, 20, 1000, &free), 0);
  EXPECT_EQ(free, 1008 - 368 - 10);  // laid out for the new budget
  EXPECT_EQ(read(store, 1), "");     // and empty
}

TEST(EntryStoreCodes, ConventionalShortageGivesTheLargestArea) {
  EntryStore store;
  std::int32_t budget = 17 * 1024 * 1024;
  EXPECT_EQ(store.create(StorePool::kConventional, 20, budget), 1);
  EXPECT_EQ(budget, 16 * 1024 * 1024 / 16);
  EXPECT_FALSE(store.exists());
}

TEST(EntryStorePut, StrictFit) {
  // One block declaring 64 bytes: 54 free. A text of L characters costs
  // L + 3 and needs more free bytes than that.
  for (int length : {50, 51}) {
    EntryStore store;
    ASSERT_EQ(make(store, 13, 400), 0);
    EXPECT_EQ(store.put(2, std::string(static_cast<std::size_t>(length), 'T')),
              length == 50 ? 0 : 10)
        << "L = " << length << " in 54 free bytes";
    EXPECT_EQ(read(store, 2).size(), length == 50 ? 50u : 0u);
  }
}

TEST(EntryStorePut, AFreedRecordMakesRoomThroughCompaction) {
  EntryStore store;
  ASSERT_EQ(make(store, 13, 400), 0);                // 54 free
  ASSERT_EQ(store.put(1, std::string(20, 'A')), 0);  // 31 free
  ASSERT_EQ(store.put(2, std::string(20, 'B')), 0);  // 8 free
  ASSERT_EQ(store.put(1, ""), 0);                    // freed, still 8 free
  // 28 bytes fit only once B has slid down over A's freed record.
  ASSERT_EQ(store.put(3, std::string(25, 'C')), 0);
  EXPECT_EQ(read(store, 1), "");
  EXPECT_EQ(read(store, 2), std::string(20, 'B'));
  EXPECT_EQ(read(store, 3), std::string(25, 'C'));
}

TEST(EntryStorePut, EmptyTextAndFailedPutLeaveTheElementEmpty) {
  EntryStore store;
  ASSERT_EQ(make(store, 13, 400), 0);  // 54 free
  ASSERT_EQ(store.put(1, "FIRST"), 0);
  ASSERT_EQ(store.put(2, "SECOND"), 0);
  EXPECT_EQ(store.put(1, ""), 0);
  EXPECT_EQ(read(store, 1), "");
  EXPECT_EQ(store.put(2, std::string(60, 'X')), 10);
  EXPECT_EQ(read(store, 2), "");
  EXPECT_EQ(store.put(3, std::string(50, 'Y')), 0);  // all 54 free again after compaction
  EXPECT_EQ(read(store, 3), std::string(50, 'Y'));
}

TEST(EntryStoreGet, PaddingAndCount) {
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  const std::string text45 = textOf("FORTY-FIVE", 45, '*');
  ASSERT_EQ(store.put(1, text45), 0);
  struct Case {
    int element;
    int buffer;
    std::string text;
    int count;
  };
  const Case cases[] = {
      {2, 30, std::string(30, ' '), 0},
      {2, 0, "", 0},
      {1, 100, text45 + std::string(55, ' '), 45},
      {1, 12, text45.substr(0, 12), 12},
      {1, 45, text45, 45},
      {1, 0, "", 45},
  };
  for (const Case& c : cases) {
    std::string text = "junk";
    int count = -1;
    EXPECT_EQ(store.get(c.element, c.buffer, text, count), 0);
    EXPECT_EQ(text, c.text) << c.element << " into " << c.buffer;
    EXPECT_EQ(count, c.count) << c.element << " into " << c.buffer;
  }
}

TEST(EntryStoreCompaction, ReplacedRecordsAreReclaimed) {
  // Three blocks: two whole ones and a short last one.
  EntryStore store;
  std::int32_t free = 0;
  ASSERT_EQ(make(store, 2000, 10272 + 2 * 65536 + 1024, &free), 0);  // data from 10272
  ASSERT_EQ(free, 2 * 65525 + 1014);
  std::vector<std::string> expected(2001);
  // Fill all three blocks with 100-character texts (103 bytes each).
  int element = 1;
  for (; element <= 2000; ++element) {
    // Appended, not "E" + ...: GCC 12 at -O3 takes that for an overlapping copy.
    std::string tag = "E";
    tag += std::to_string(element) + "-";
    expected[element] = textOf(tag, 100);
    const int code = store.put(element, expected[element]);
    if (code == 10) {
      expected[element].clear();
      break;
    }
    ASSERT_EQ(code, 0);
  }
  const int full = element;  // the first element that did not fit
  EXPECT_EQ(full - 1, 636 + 636 + 9);
  // Replace every third element by a shorter text: each old record is freed,
  // and from the second on the new one fits only once a block is compacted.
  for (int e = 3; e < full; e += 3) {
    expected[e] = textOf("R" + std::to_string(e) + "-", 60);
    ASSERT_EQ(store.put(e, expected[e]), 0) << e;
  }
  // Further texts go into the room the compaction left.
  for (int e = full; e < full + 100; ++e) {
    expected[e] = textOf("N" + std::to_string(e) + "-", 100);
    ASSERT_EQ(store.put(e, expected[e]), 0) << e;
  }
  for (int e = 1; e < full + 100; ++e) EXPECT_EQ(read(store, e), expected[e]) << e;
}

TEST(EntryStoreCompaction, AfterSortingTheMovedRecordsStillReadBack) {
  // Sorting moves index records; compaction finds them through the back
  // references that the exchanges keep.
  EntryStore store;
  ASSERT_EQ(make(store, 400, 2300 + 3000), 0);
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int element = 1;; ++element) {
    // Appended, not "F" + ...: GCC 12 at -O3 takes that for an overlapping copy.
    std::string name = "F";
    name += std::to_string(random() % 1000) + ".ZIP";
    std::string text = entry(name, "x", 40);
    if (store.put(element, text) != 0) break;
    texts.push_back(text);
  }
  const int n = static_cast<int>(texts.size());
  ASSERT_GT(n, 50);
  ASSERT_EQ(store.sortByKey(n, 6, 12), 0);
  std::vector<std::string> sorted;
  for (int element = 1; element <= n; ++element) sorted.push_back(read(store, element));
  // Free every other record, then store longer texts that need the room.
  for (int element = 2; element <= n; element += 2) {
    sorted[element - 1] = "";
    ASSERT_EQ(store.put(element, ""), 0);
  }
  for (int element = 1; element <= n; element += 2) {
    sorted[element - 1] = textOf("L" + std::to_string(element), 70);
    ASSERT_EQ(store.put(element, sorted[element - 1]), 0) << element;
  }
  for (int element = 1; element <= n; ++element) {
    EXPECT_EQ(read(store, element), sorted[element - 1]);
  }
}

TEST(EntryStoreSort, TieOrders) {
  struct Case {
    std::vector<std::string> stored;  // name, then the tail letter
    std::string order;                // tail letters after the sort
  };
  const Case cases[] = {
      {{"SAME.ZIP A", "SAME.ZIP B", "SAME.ZIP C"}, "ACB"},
      {{"SAME.ZIP A", "SAME.ZIP B", "SAME.ZIP C", "SAME.ZIP D"}, "ACDB"},
      {{"SAME.ZIP A", "SAME.ZIP B"}, "AB"},
      // A key equal to the pivot's stops the downward scan: C is exchanged
      // with the greater first element and ends before B.
      {{"B.ZIP A", "A.ZIP B", "A.ZIP C"}, "CBA"},
      {{"B.ZIP A", "A.ZIP B"}, "BA"},  // n = 2: exchanged when the first is greater
      {{"A.ZIP A", "B.ZIP B"}, "AB"},
      {{"ONLY.ZIP A"}, "A"},
  };
  for (const Case& c : cases) {
    EntryStore store;
    ASSERT_EQ(make(store, 20, 4000), 0);
    int element = 0;
    for (const std::string& s : c.stored) {
      ASSERT_EQ(store.put(++element, entry(s.substr(0, s.size() - 2), s.substr(s.size() - 1))), 0);
    }
    ASSERT_EQ(store.sortByKey(element, 6, 12), 0);
    EXPECT_EQ(tails(store, element), c.order) << c.stored.size();
  }
}

TEST(EntryStoreSort, NothingToOrder) {
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  ASSERT_EQ(store.put(1, entry("Z.ZIP", "A")), 0);
  ASSERT_EQ(store.put(2, entry("A.ZIP", "B")), 0);
  EXPECT_EQ(store.sortByKey(0, 6, 12), 0);
  EXPECT_EQ(store.sortByKey(1, 6, 12), 0);
  EXPECT_EQ(tails(store, 2), "AB");
}

TEST(EntryStoreSort, ComparisonRules) {
  // Key start 1, length 17 (area, then name): a blank sorts before a digit;
  // bytes compare unsigned and without case folding.
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  const std::vector<std::string> stored = {
      textOf("   12B.ZIP       X", 40), textOf("    9Z.ZIP       X", 40),
      textOf("   12a.ZIP       X", 40), textOf("   12\xE9.ZIP       X", 40),
      textOf("   12A.ZIP       X", 40)};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ASSERT_EQ(store.put(static_cast<int>(i) + 1, stored[i]), 0);
  }
  ASSERT_EQ(store.sortByKey(5, 1, 17), 0);
  const std::vector<std::string> expected = {stored[1], stored[4], stored[0], stored[2], stored[3]};
  for (int element = 1; element <= 5; ++element) {
    EXPECT_EQ(read(store, element), expected[element - 1]) << element;
  }
}

TEST(EntryStoreSort, WholeTextsWithKeyLengthZero) {
  EntryStore store;
  ASSERT_EQ(make(store, 20, 4000), 0);
  const std::vector<std::string> stored = {"BB", "B", "A", "BA", "AB"};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ASSERT_EQ(store.put(static_cast<int>(i) + 1, stored[i]), 0);
  }
  ASSERT_EQ(store.sortByKey(5, 0, 0), 0);
  std::string order;
  for (int element = 1; element <= 5; ++element) order += read(store, element) + " ";
  EXPECT_EQ(order, "A AB B BA BB ");
}

TEST(EntryStoreSort, RandomKeysComeOutInKeyOrder) {
  for (int keyStart : {1, 6}) {
    EntryStore store;
    ASSERT_EQ(make(store, 5000, budgetForEntries(StorePool::kConventional, 5000, 5000, 115)), 0);
    std::mt19937 random(static_cast<unsigned>(keyStart));
    std::vector<std::string> stored;
    for (int element = 1; element <= 5000; ++element) {
      const std::string area = std::to_string(1 + random() % 40);
      std::string name;
      for (auto k = 0u, len = static_cast<unsigned>(1 + random() % 8); k < len; ++k) {
        name += char('A' + random() % 6);
      }
      name += ".ZIP";
      std::string text = std::string(5 - area.size(), ' ') + area + name;
      text.resize(17, ' ');
      text = textOf(text + std::to_string(element) + " ", 40 + random() % 76, 'd');
      stored.push_back(text);
      ASSERT_EQ(store.put(element, text), 0);
    }
    const std::size_t keyLength = keyStart == 1 ? 17 : 12;
    auto key = [&](const std::string& text) {
      return text.substr(static_cast<std::size_t>(keyStart) - 1, keyLength);
    };
    ASSERT_EQ(store.sortByKey(5000, keyStart, static_cast<int>(keyLength)), 0);
    std::vector<std::string> expectedKeys;
    for (const std::string& text : stored) expectedKeys.push_back(key(text));
    std::sort(expectedKeys.begin(), expectedKeys.end());
    std::vector<std::string> texts;
    for (int element = 1; element <= 5000; ++element) {
      texts.push_back(read(store, element));
      ASSERT_EQ(key(texts.back()), expectedKeys[static_cast<std::size_t>(element) - 1]) << element;
    }
    // Every text is still there, once.
    std::sort(texts.begin(), texts.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(texts, stored);
  }
}

TEST(EntryStoreSort, AllKeysEqualAtTheLargestScan) {
  constexpr int kEntries = 12999;
  EntryStore store;
  ASSERT_EQ(make(store, 13000, budgetForEntries(StorePool::kConventional, 13000, kEntries, 45)), 0);
  for (int element = 1; element <= kEntries; ++element) {
    ASSERT_EQ(store.put(element, entry("SAME.ZIP", std::to_string(element) + " ")), 0);
  }
  ASSERT_EQ(store.sortByKey(kEntries, 6, 12), 0);
  std::vector<bool> seen(kEntries + 1, false);
  for (int element = 1; element <= kEntries; ++element) {
    const int original = std::stoi(read(store, element).substr(17));
    ASSERT_FALSE(seen[static_cast<std::size_t>(original)]);
    seen[static_cast<std::size_t>(original)] = true;
  }
  // As with three and four equal keys, the first stays first: it never
  // stands at a pivot's position.
  EXPECT_EQ(std::stoi(read(store, 1).substr(17)), 1);
}

// The stored order of a store's keys, as key numbers 0..distinct-1 (a
// larger number is a larger key); `distinct` 0: every key differs, the
// numbers 0..n-1 in a random order before the shape.
enum class Shape { kRandom, kSorted, kReversed, kOrganPipe };

std::vector<int> keyNumbers(Shape shape, int n, int distinct, std::mt19937& random) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  if (distinct <= 0) {
    // Every key different; with `distinct` -1, but for one that two share.
    for (int k = 0; k < n; ++k) keys[static_cast<std::size_t>(k)] = k;
    if (distinct < 0 && n > 1) keys.back() = 0;
    std::shuffle(keys.begin(), keys.end(), random);
  } else {
    for (int& key : keys) key = static_cast<int>(random() % static_cast<unsigned>(distinct));
  }
  switch (shape) {
    case Shape::kRandom:
      break;
    case Shape::kSorted:
      std::sort(keys.begin(), keys.end());
      break;
    case Shape::kReversed:
      std::sort(keys.rbegin(), keys.rend());
      break;
    case Shape::kOrganPipe: {
      // Rising to the largest keys in the middle, then falling again.
      std::sort(keys.begin(), keys.end());
      std::vector<int> pipe;
      for (std::size_t k = 0; k < keys.size(); k += 2) pipe.push_back(keys[k]);
      for (std::size_t k = keys.size(); k-- > 0;) {
        if (k % 2 == 1) pipe.push_back(keys[k]);
      }
      keys = pipe;
      break;
    }
  }
  return keys;
}

// The scan's entry for key number `key` of an element: by area and name
// (key start 1), the area and name both following the number; by name alone
// (key start 6), the name following it in any area. The tail tells the
// element apart.
std::string keyedEntry(bool byArea, int key, int element, std::mt19937& random) {
  const int area = byArea ? 1 + key / 64 : 1 + static_cast<int>(random() % 200);
  const int name = byArea ? key % 64 : key;
  std::string head = std::to_string(area);
  head.insert(0, 5 - head.size(), ' ');
  std::string number = std::to_string(name);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  head += "N" + number + ".ZIP";
  head.resize(17, ' ');
  return textOf(head + std::to_string(element) + " ", 40 + random() % 76, 'd');
}

// Puts an entry for each of `keys` (key numbers, by element) into two
// stores, orders one as sortByKey does and the other step by step, and
// expects the same order.
// Sorts `sorted` by sortByKey and `reference` step by step, elements 1 to
// n, and expects each element to read the same from both.
void expectSortedAsStepByStep(EntryStore& sorted, EntryStore& reference, int n, int keyStart,
                              int keyLength) {
  ASSERT_EQ(sorted.sortByKey(n, keyStart, keyLength), 0);
  ASSERT_EQ(reference.sortByKeyStepByStep(n, keyStart, keyLength), 0);
  for (int element = 1; element <= n; ++element) {
    ASSERT_EQ(read(sorted, element), read(reference, element)) << "element " << element;
  }
}

void expectOrderAsStepByStep(const std::vector<int>& keys, bool byArea, int keyStart, int keyLength,
                             std::mt19937& random) {
  const int n = static_cast<int>(keys.size());
  const std::int32_t budget = budgetForEntries(StorePool::kConventional, n, n, 115);
  EntryStore fast;
  EntryStore reference;
  ASSERT_EQ(make(fast, n, budget), 0);
  ASSERT_EQ(make(reference, n, budget), 0);
  for (int element = 1; element <= n; ++element) {
    const std::string text =
        keyedEntry(byArea, keys[static_cast<std::size_t>(element - 1)], element, random);
    ASSERT_EQ(fast.put(element, text), 0);
    ASSERT_EQ(reference.put(element, text), 0);
  }
  expectSortedAsStepByStep(fast, reference, n, keyStart, keyLength);
}

TEST(EntryStoreSort, OrdersExactlyAsThePartitionsStepByStep) {
  struct Store {
    int n;
    int distinct;
  };
  std::mt19937 random(15);
  // Thousands of small and middling stores of every shape and key form, and
  // a few of the largest scan. The step-by-step order of n equal keys takes
  // time in n squared, so the largest stores hold many keys.
  std::vector<Store> stores;
  for (int k = 0; k < 2400; ++k) {
    const int n = 1 + static_cast<int>(random() % (k % 4 == 0 ? 1000 : 120));
    const int distinct = 1 + static_cast<int>(random() % static_cast<unsigned>(std::min(n, 1000)));
    stores.push_back({n, distinct});
  }
  for (int k = 0; k < 16; ++k) stores.push_back({1, 1});
  for (int distinct : {1, 2, 3, 10}) stores.push_back({1200, distinct});
  // Among the largest, one key that two entries share, wherever they
  // stand among the others.
  for (int distinct : {200, 1000, -1, -1}) stores.push_back({13000, distinct});
  // Every key different, in each shape and key form: the order is the keys'
  // alone, whatever way the partitions would take to it.
  for (int n : {2, 3, 5, 17, 120, 1000, 13000}) {
    while (stores.size() % 8 != 0) stores.push_back({1, 1});
    for (int k = 0; k < 8; ++k) stores.push_back({n, 0});
  }

  for (std::size_t s = 0; s < stores.size(); ++s) {
    const auto [n, distinct] = stores[s];
    const auto shape = static_cast<Shape>(s % 4);
    const bool byArea = (s / 4) % 2 == 0;
    const int keyStart = byArea ? 1 : 6;
    const int keyLength = byArea ? 17 : 12;
    SCOPED_TRACE(testing::Message()
                 << "store " << s << ": " << n << " entries, " << distinct << " keys, shape "
                 << static_cast<int>(shape) << ", key start " << keyStart);
    expectOrderAsStepByStep(keyNumbers(shape, n, distinct, random), byArea, keyStart, keyLength,
                            random);
    if (HasFatalFailure()) return;
  }
}

// Keys of eight bytes or fewer are ordered by one word alone: the area
// field, and the area with the first three characters of the name.
TEST(EntryStoreSort, ShortKeysOrderExactlyAsThePartitionsStepByStep) {
  std::mt19937 random(23);
  for (const int keyLength : {5, 8}) {
    for (const int n : {3, 40, 700, 3000}) {
      for (const int distinct : {1, 7, 300, 0}) {
        const auto shape = static_cast<Shape>(random() % 4);
        SCOPED_TRACE(testing::Message()
                     << n << " entries, " << distinct << " keys, key length " << keyLength);
        expectOrderAsStepByStep(keyNumbers(shape, n, distinct, random), true, 1, keyLength, random);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Texts a byte longer than their keys, the last of them at the very end of
// the store: each key is read up to its last byte and no further.
TEST(EntryStoreSort, KeysThatEndTheStoreOrderAsStepByStep) {
  std::mt19937 random(31);
  // However many entries the last block holds, one count or another leaves
  // less than a word after the last key.
  for (int n = 2; n <= 40; ++n) {
    for (const int keyLength : {17, 12}) {
      SCOPED_TRACE(testing::Message() << n << " entries, key length " << keyLength);
      const std::int32_t budget = budgetForEntries(StorePool::kConventional, n, n, keyLength + 1);
      EntryStore fast;
      EntryStore reference;
      ASSERT_EQ(make(fast, n, budget), 0);
      ASSERT_EQ(make(reference, n, budget), 0);
      for (int element = 1; element <= n; ++element) {
        // Few keys, which differ in their last byte alone, and one byte more.
        std::string text(static_cast<std::size_t>(keyLength), 'K');
        text.back() = static_cast<char>('A' + random() % 3);
        text += std::to_string(element % 10);
        ASSERT_EQ(fast.put(element, text), 0);
        ASSERT_EQ(reference.put(element, text), 0);
      }
      ASSERT_EQ(fast.sortByKey(n, 1, keyLength), 0);
      ASSERT_EQ(reference.sortByKeyStepByStep(n, 1, keyLength), 0);
      for (int element = 1; element <= n; ++element) {
        ASSERT_EQ(read(fast, element), read(reference, element)) << "element " << element;
      }
    }
  }
}

// The keys read as the entries are put, for the sort asked for then: the
// same order as the step-by-step one, for every store shape and key form,
// and where the gathering has to stop (an entry put out of turn or twice, a
// text that holds no whole key, a sort by another key) the same order too.
TEST(EntryStoreSort, KeysGatheredAsTheyArePutOrderAsStepByStep) {
  enum class Upset { kNone, kOutOfTurn, kPutTwice, kShortText, kOtherKey, kSortedBefore };
  struct Case {
    int n;
    int distinct;
    Upset upset;
  };
  std::mt19937 random(41);
  std::vector<Case> cases;
  for (int k = 0; k < 200; ++k) {
    const int n = 2 + static_cast<int>(random() % (k % 4 == 0 ? 900 : 90));
    const int distinct = static_cast<int>(random() % static_cast<unsigned>(n + 1));
    cases.push_back({n, distinct, Upset::kNone});
  }
  for (int distinct : {0, 1, 300, -1}) cases.push_back({13000, distinct, Upset::kNone});
  for (Upset upset : {Upset::kOutOfTurn, Upset::kPutTwice, Upset::kShortText, Upset::kOtherKey,
                      Upset::kSortedBefore}) {
    for (int n : {2, 50, 700}) cases.push_back({n, n / 3, upset});
  }

  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto [n, distinct, upset] = cases[c];
    const auto shape = static_cast<Shape>(c % 4);
    const bool byArea = (c / 4) % 2 == 0;
    const int keyStart = byArea ? 1 : 6;
    const int keyLength = byArea ? 17 : 12;
    SCOPED_TRACE(testing::Message() << "case " << c << ": " << n << " entries, " << distinct
                                    << " keys, upset " << static_cast<int>(upset));
    const std::vector<int> keys = keyNumbers(shape, n, distinct, random);
    std::vector<std::string> texts;
    for (int element = 1; element <= n; ++element) {
      texts.push_back(
          keyedEntry(byArea, keys[static_cast<std::size_t>(element - 1)], element, random));
    }
    if (upset == Upset::kShortText) texts[static_cast<std::size_t>(n / 2)].resize(10);
    const std::int32_t budget = budgetForEntries(StorePool::kConventional, n, n + 1, 115);
    EntryStore gathered;
    EntryStore reference;
    ASSERT_EQ(make(gathered, n, budget), 0);
    ASSERT_EQ(make(reference, n, budget), 0);
    if (upset == Upset::kSortedBefore) {
      // A sort ends the gathering: the elements it moved are not the ones
      // the keys were read for.
      gathered.gatherKeys(keyStart, keyLength);
      for (int element = 1; element <= n; ++element) {
        ASSERT_EQ(gathered.put(element, texts[static_cast<std::size_t>(n - element)]), 0);
      }
      ASSERT_EQ(gathered.sortByKey(n, keyStart, keyLength), 0);
      for (int element = 1; element <= n; ++element) {
        ASSERT_EQ(gathered.put(element, texts[static_cast<std::size_t>(element - 1)]), 0);
      }
    } else {
      gathered.gatherKeys(upset == Upset::kOtherKey ? keyStart + 1 : keyStart, keyLength);
      std::vector<int> order(static_cast<std::size_t>(n));
      for (int element = 1; element <= n; ++element)
        order[static_cast<std::size_t>(element - 1)] = element;
      if (upset == Upset::kOutOfTurn) std::swap(order[0], order[1]);
      for (const int element : order) {
        if (upset == Upset::kPutTwice && element == n) {
          ASSERT_EQ(gathered.put(element - 1, texts[static_cast<std::size_t>(element - 1)]), 0);
        }
        ASSERT_EQ(gathered.put(element, texts[static_cast<std::size_t>(element - 1)]), 0);
      }
      if (upset == Upset::kPutTwice) {
        ASSERT_EQ(gathered.put(n - 1, texts[static_cast<std::size_t>(n - 2)]), 0);
      }
    }
    for (int element = 1; element <= n; ++element) {
      ASSERT_EQ(reference.put(element, texts[static_cast<std::size_t>(element - 1)]), 0);
    }
    expectSortedAsStepByStep(gathered, reference, n, keyStart, keyLength);
    if (HasFatalFailure()) return;
  }
}

// A key shorter than a word in texts that end within a word of the key's
// start: the gathered word must take only the text's own bytes.
TEST(EntryStoreSort, ShortKeysGatheredAtTheTextsEndOrderAsStepByStep) {
  std::mt19937 random(43);
  for (const int keyStart : {1, 2, 5}) {
    for (const int keyLength : {1, 3, 7}) {
      const int n = 600;
      std::vector<std::string> texts;
      for (int element = 1; element <= n; ++element) {
        // Longer than the key by one to eight bytes, of few letters, so that
        // keys tie and the bytes after them decide nothing.
        std::string text(static_cast<std::size_t>(keyStart - 1 + keyLength + 1 + random() % 8),
                         ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 3);
        texts.push_back(std::move(text));
      }
      SCOPED_TRACE(testing::Message() << "key " << keyStart << "+" << keyLength);
      const std::int32_t budget = budgetForEntries(StorePool::kConventional, n, n + 1, 16);
      EntryStore gathered;
      EntryStore reference;
      ASSERT_EQ(make(gathered, n, budget), 0);
      ASSERT_EQ(make(reference, n, budget), 0);
      gathered.gatherKeys(keyStart, keyLength);
      for (int element = 1; element <= n; ++element) {
        ASSERT_EQ(gathered.put(element, texts[static_cast<std::size_t>(element - 1)]), 0);
        ASSERT_EQ(reference.put(element, texts[static_cast<std::size_t>(element - 1)]), 0);
      }
      expectSortedAsStepByStep(gathered, reference, n, keyStart, keyLength);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(EntryStoreExpanded, PagesAndTheirBlocks) {
  struct Case {
    int capacity;
    std::int32_t budget;
    int code;
    std::int32_t free;
  };
  // Capacity 13 clears 328 bytes (page 0); capacity 13049 clears 65508 bytes
  // (pages 0 to 3). Each later page is one block declaring 16,383 bytes.
  const Case cases[] = {
      {13, 0, 7, 0},                  // no page: the index does not fit
      {13, 1, 0, 0},                  // one page, all index
      {13, 16385, 0, 16373},          // two pages
      {13, 3 * 16384, 0, 2 * 16373},  //
      {13049, 4 * 16384, 0, 0},       //
      {13049, 5 * 16384, 0, 16373},   //
      {13049, 4 * 16384 - 1, 0, 0},   // rounded up to whole pages
      {13050, 10 * 16384, 7, 0},      //
      {20, 257 * 16384, 1, 0},        // more pages than the index can number
  };
  for (const Case& c : cases) {
    EntryStore store;
    std::int32_t budget = c.budget;
    EXPECT_EQ(store.create(StorePool::kExpanded, c.capacity, budget), c.code)
        << c.capacity << " / " << c.budget;
    if (c.code == 0) {
      EXPECT_EQ(budget, c.free) << c.capacity << " / " << c.budget;
    }
    EXPECT_EQ(store.exists(), c.code == 0);
  }
}

TEST(EntryStoreExpanded, APageTakesWhatItsBlockHolds) {
  EntryStore store;
  std::int32_t budget = 2 * 16384;
  ASSERT_EQ(store.create(StorePool::kExpanded, 200, budget), 0);
  // 16,373 free bytes take 138 records of 118 bytes (16,284), leaving 89.
  for (int element = 1; element <= 138; ++element) {
    ASSERT_EQ(store.put(element, textOf(std::to_string(element), 115)), 0) << element;
  }
  EXPECT_EQ(store.put(139, textOf("139", 115)), 10);
  EXPECT_EQ(store.put(139, textOf("139", 85)), 0);  // 88 bytes in 89
  EXPECT_EQ(store.sortByKey(139, 1, 3), 0);
  EXPECT_EQ(read(store, 1), textOf("1", 115));
  EXPECT_EQ(read(store, 2), textOf("10", 115));
  EXPECT_EQ(read(store, 139), textOf("99", 115));
  EXPECT_EQ(store.release(StorePool::kConventional), 0);
  EXPECT_TRUE(store.exists());
  EXPECT_EQ(store.release(StorePool::kExpanded), 0);
  EXPECT_FALSE(store.exists());
}

// An area of some megabytes comes in pages of its own, and its blocks are
// laid out beside the run: every block still takes what it holds, in the
// first store and in one that takes the area again.
TEST(EntryStoreExpanded, ALargeAreaHoldsInEveryPage) {
  EntryStore store;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::int32_t budget = 128 * 16384;
    // Capacity 13049 clears pages 0 to 3; each of the other 124 takes 16
    // records of 1,003 bytes (16,048 of 16,373).
    ASSERT_EQ(store.create(StorePool::kExpanded, 13049, budget), 0);
    EXPECT_EQ(budget, 124 * 16373);
    int element = 1;
    for (; element <= 13049; ++element) {
      const int code = store.put(element, textOf(std::to_string(element), 1000));
      if (code != 0) {
        EXPECT_EQ(code, 10);
        break;
      }
    }
    EXPECT_EQ(element, 124 * 16 + 1);
    EXPECT_EQ(read(store, 1), textOf("1", 1000));
    EXPECT_EQ(read(store, 124 * 16), textOf(std::to_string(124 * 16), 1000));
  }
  // Given back while its blocks may still be being laid out.
  EntryStore brief;
  std::int32_t budget = 128 * 16384;
  ASSERT_EQ(brief.create(StorePool::kExpanded, 13049, budget), 0);
  EXPECT_EQ(brief.release(StorePool::kExpanded), 0);
}

// The smallest budget for a number of texts is exact: they all fit, and one
// unit of the pool less (16 bytes, or a page) leaves the last one out.
TEST(EntryStoreBudget, BudgetForEntriesIsTight) {
  struct Case {
    StorePool pool;
    int capacity;
    int entries;
    int length;
  };
  const Case cases[] = {
      {StorePool::kConventional, 13, 12, 115},        // one short block
      {StorePool::kConventional, 600, 554, 115},      //
      {StorePool::kConventional, 600, 555, 115},      // one whole block's worth
      {StorePool::kConventional, 600, 556, 115},      // and one more
      {StorePool::kConventional, 1200, 1110, 115},    //
      {StorePool::kConventional, 3000, 2999, 40},     // the shortest entries
      {StorePool::kConventional, 13000, 12999, 115},  // the largest scan
      {StorePool::kExpanded, 300, 138, 115},          // one page's worth
      {StorePool::kExpanded, 300, 139, 115},          //
      {StorePool::kExpanded, 13000, 12999, 115},      //
  };
  for (const Case& c : cases) {
    const std::int32_t budget = budgetForEntries(c.pool, c.capacity, c.entries, c.length);
    const std::int32_t unit = c.pool == StorePool::kExpanded ? 16384 : 16;
    for (const std::int32_t given : {budget, budget - unit}) {
      EntryStore store;
      std::int32_t asked = given;
      ASSERT_EQ(store.create(c.pool, c.capacity, asked), 0);
      int code = 0;
      int element = 1;
      for (; element <= c.entries && code == 0; ++element) {
        code =
            store.put(element, textOf(std::to_string(element), static_cast<std::size_t>(c.length)));
      }
      if (given == budget) {
        EXPECT_EQ(code, 0) << c.entries << " x " << c.length << ": element " << element - 1;
      } else {
        EXPECT_EQ(code, 10) << c.entries << " x " << c.length;
        // 16 bytes less leave out only the last text; a page less, a page's worth.
        if (c.pool == StorePool::kConventional) {
          EXPECT_EQ(element - 1, c.entries);
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvoren
