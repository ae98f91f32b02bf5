#include "platform/helper_threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fixture/fake_platform.h"

namespace talvoren {
namespace {

// Work handed over together runs side by side: each piece waits until all
// have started, which work done one after another never sees.
TEST(HelperThreads, WorkHandedOverTogetherRunsSideBySide) {
  constexpr int kPieces = 6;
  std::mutex mutex;
  std::condition_variable arrived;
  int started = 0;
  std::atomic<int> sawAll{0};
  std::vector<HelperThread> helpers;
  for (int k = 0; k < kPieces; ++k) {
    helpers.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      arrived.notify_all();
      if (arrived.wait_for(lock, std::chrono::seconds(10), [&] { return started == kPieces; })) {
        ++sawAll;
      }
    });
  }
  for (HelperThread& helper : helpers) helper.join();
  EXPECT_EQ(sawAll.load(), kPieces);
}

// join() returns once the work is done, and what the work held is given up
// by then; work handed over one piece after another is done on the threads
// kept from before, not on a new thread each time.
TEST(HelperThreads, JoinWaitsForTheWorkAndItsThreadIsKept) {
  auto held = std::make_shared<int>(7);
  std::set<pid_t> threads;
  constexpr int kPieces = 20;
  for (int k = 0; k < kPieces; ++k) {
    pid_t thread = 0;
    HelperThread helper([&thread, held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      thread = gettid();
    });
    EXPECT_TRUE(helper.joinable());
    helper.join();
    EXPECT_FALSE(helper.joinable());
    EXPECT_NE(thread, 0) << "join() returned before the work was done";
    EXPECT_EQ(held.use_count(), 1) << "the work's copy of what it holds is still there";
    threads.insert(thread);
  }
  EXPECT_EQ(threads.count(gettid()), 0u);
  EXPECT_LT(threads.size(), static_cast<std::size_t>(kPieces));
}

// joinSoon() returns once the work is done and what it held is given up,
// whether the work ends while it is watched for or long after, when the
// waiting thread sleeps; so does work that no kept thread had taken yet.
TEST(HelperThreads, JoinSoonWaitsForTheWorkHoweverLongItTakes) {
  const std::chrono::microseconds lengths[] = {
      std::chrono::microseconds(0), std::chrono::microseconds(50), kWatchBeforeSleeping * 2,
      std::chrono::milliseconds(20)};
  for (const std::chrono::microseconds length : lengths) {
    auto held = std::make_shared<int>(7);
    std::atomic<bool> done{false};
    HelperThread helper([&done, length, held] {
      std::this_thread::sleep_for(length);
      done = true;
    });
    helper.joinSoon();
    EXPECT_FALSE(helper.joinable());
    EXPECT_TRUE(done.load()) << "returned before work of " << length.count() << " us was done";
    EXPECT_EQ(held.use_count(), 1) << "the work's copy of what it holds is still there";
  }
}

// watchFor() sees a flag set on another thread, and gives up on one that
// stays clear; lockWatching() takes a mutex that another thread holds for a
// moment or for longer than it watches.
TEST(HelperThreads, WatchingSeesTheFlagAndTakesTheLock) {
  std::atomic<bool> flag{false};
  std::thread setter([&flag] {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    flag = true;
  });
  EXPECT_TRUE(watchFor(flag, std::chrono::seconds(10)));
  setter.join();

  const std::atomic<bool> clear{false};
  EXPECT_FALSE(watchFor(clear, std::chrono::microseconds(100)));

  for (const auto held : {std::chrono::microseconds(20), kWatchBeforeSleeping * 5}) {
    std::mutex mutex;
    std::atomic<bool> locked{false};
    int value = 0;
    std::thread holder([&] {
      const std::lock_guard<std::mutex> lock(mutex);
      locked = true;
      std::this_thread::sleep_for(held);
      value = 1;
    });
    while (!locked.load()) std::this_thread::yield();
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    lockWatching(lock);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(value, 1) << "the lock was taken while another thread held it";
    lock.unlock();
    holder.join();
  }
}

// A child process, which has none of the parent's threads, still gets its
// work done.
TEST(HelperThreads, AChildProcessGetsThreadsOfItsOwn) {
  {
    HelperThread warm([] {});
  }  // the parent has a kept thread waiting
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hang ends the child instead of the test
    int value = 0;
    HelperThread helper([&value] { value = 42; });
    helper.join();
    _exit(value == 42 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Once retired, the idle kept threads end at once and a busy one when its
// work is done; work handed over afterwards is still done. In a child
// process, so that no other test meets retired threads.
TEST(HelperThreads, RetiredThreadsEndAndLaterWorkIsStillDone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a hang ends the child instead of the test
    {
      // Each waits for the others, so that three threads are made and kept.
      std::atomic<int> started{0};
      std::vector<HelperThread> warm;
      for (int k = 0; k < 3; ++k) {
        warm.emplace_back([&started] {
          ++started;
          while (started.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
      }
    }
    if (testing::threadsOfProcess() != 4) _exit(1);  // this one and three kept
    std::atomic<bool> go{false};
    HelperThread busy([&go] {
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    retireKeptThreads();
    if (!testing::threadsCameDownTo(2)) _exit(2);  // the idle ones ended, the busy one is working
    go = true;
    busy.join();
    if (!testing::threadsCameDownTo(1)) _exit(3);
    int value = 0;
    HelperThread later([&value] { value = 42; });
    later.join();
    if (value != 42) _exit(4);
    _exit(testing::threadsCameDownTo(1) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: threads not kept, 2: idle ones not ended, "
                                       "3: the busy one not ended, 4: later work not done, "
                                       "5: its thread not ended";
}

}  // namespace
}  // namespace talvoren
