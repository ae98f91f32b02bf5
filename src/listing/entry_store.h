// The numbered store of listing entries, with the budget accounting of the
// conventional and expanded memory pools. Every operation returns its code:
// 0 success, 1 memory not obtained, 3 no store, 5 not given back, 6 budget of
// 0, 7 capacity too large, 8 element above capacity, 10 no room.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/run.h"

namespace talvoren {

class EntryStore {
 public:
  // On success `budget` := the free data bytes of the new store.
  int create(StorePool pool, int capacity, std::int32_t& budget);
  int put(int element, std::string_view text);
  // `text` := exactly bufferLength characters (cut or blank-filled);
  // `count` := characters copied (the element's length when bufferLength is 0).
  int get(int element, int bufferLength, std::string& text, int& count);
  // Orders elements 1 to n by keyLength bytes from keyStart (1-based).
  int sortByKey(int n, int keyStart, int keyLength);
  int release(StorePool pool);

  bool exists() const { return exists_; }

 private:
  bool exists_ = false;
  StorePool pool_ = StorePool::kNone;
  int capacity_ = 0;
  std::vector<std::uint8_t> memory_;  // index, working space, blocks
};

}  // namespace talvoren
