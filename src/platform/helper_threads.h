// Work done on a thread beside the run's own. The threads are kept once
// their work is done and take the next work handed over: the steps of a run
// that work side by side (the scan, the listing bodies, the copies,
// the removals) would otherwise start a thread for each piece of work, and
// each start costs the run's thread as long as some hundred entries do.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace talvoren {

class HelperThread {
 public:
  HelperThread() noexcept = default;
  // Hands `work` to a kept thread that has none, or to a new one; throws
  // std::system_error when no thread can be had. The threads hold the
  // ending signals: they are the run's thread's to take.
  explicit HelperThread(std::function<void()> work);
  HelperThread(HelperThread&& other) noexcept = default;
  // Waits for the work it held, then holds the other's.
  HelperThread& operator=(HelperThread&& other) noexcept;
  // Waits for the work.
  ~HelperThread();

  bool joinable() const noexcept { return task_ != nullptr; }
  // Waits until the work is done.
  void join() noexcept;
  // The same for work about to be done, watched for before sleeping: for
  // the steps that keep the processor busy, not for those that wait on the
  // disk, which a watching processor only holds back.
  void joinSoon() noexcept;

  struct Task;

 private:
  std::shared_ptr<Task> task_;
};

// The run hands the kept threads no more work: the idle ones end now, and
// the others once their work is done, so that the process does not end
// with threads to take down. Work handed over after it still gets a thread
// of its own, which ends with it.
void retireKeptThreads() noexcept;

// The processors the host has, as std::thread::hardware_concurrency() gives
// them, found once: the host answers that from a file each time it is asked.
unsigned processorCount() noexcept;

// How long the run's thread watches for work a helper is about to hand over
// before it sleeps: a sleeping thread takes the host tens of microseconds
// to wake, longer than a helper usually keeps it waiting.
inline constexpr std::chrono::microseconds kWatchBeforeSleeping{200};

// Watches `flag` until it is set or `patience` has passed; whether it is set.
bool watchFor(const std::atomic<bool>& flag,
              std::chrono::microseconds patience = kWatchBeforeSleeping) noexcept;

// Takes `lock`'s mutex, watching for it to be given up before sleeping on
// it: a helper holds it only for a moment.
void lockWatching(std::unique_lock<std::mutex>& lock,
                  std::chrono::microseconds patience = kWatchBeforeSleeping);

}  // namespace talvoren
