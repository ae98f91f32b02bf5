// Work done on a thread beside the run's own. The threads are kept once
// their work is done and take the next work handed over: the steps of a run
// that work side by side (the scan, the sort, the listing bodies, the copies,
// the removals) would otherwise start a thread for each piece of work, and
// each start costs the run's thread as long as some hundred entries do.
#pragma once

#include <functional>
#include <memory>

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

  struct Task;

 private:
  std::shared_ptr<Task> task_;
};

}  // namespace talvoren
