#include "platform/helper_threads.h"

#include <pthread.h>

#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/interrupt.h"

namespace talvoren {

struct HelperThread::Task {
  std::function<void()> work;
  std::atomic<bool> started{false};  // a thread has taken it
  std::atomic<bool> done{false};
};

namespace {

using Task = HelperThread::Task;

// A moment's wait in a loop that watches memory another thread writes.
inline void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The kept threads, each waiting for work of its own. Each is woken on its
// own when work is handed to it: no other thread is disturbed, and the
// hand does not wait for threads woken before.
class KeptThreads {
 public:
  static KeptThreads& instance() {
    // Never destroyed: its threads still wait on it while the process ends.
    static KeptThreads* const kept = start();
    return *kept;
  }

  void hand(const std::shared_ptr<Task>& task) {
    Kept* idle = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        idle = idle_.back();
        idle_.pop_back();
      }
    }
    if (idle != nullptr) {
      idle->task = task;
      idle->given.release();
      return;
    }
    auto kept = std::make_unique<Kept>();
    kept->task = task;
    InterruptsHeld held;  // the thread starts holding them
    std::thread([this, thread = kept.get()] { work(*thread); }).detach();
    (void)kept.release();  // the thread's own from now on
  }

  void retire() noexcept {
    std::vector<Kept*> idle;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      retiring_ = true;
      idle.swap(idle_);
    }
    // Woken without work, each ends.
    for (Kept* kept : idle) {
      kept->task = nullptr;
      kept->given.release();
    }
  }

  void waitFor(Task& task, bool watching) {
    // Only work under way is watched for: work still waiting for its
    // thread may wait for this very processor.
    if (watching && task.started.load(std::memory_order_acquire) && watchFor(task.done)) return;
    while (!task.done.load(std::memory_order_acquire)) task.done.wait(false);
  }

 private:
  struct Kept {
    std::shared_ptr<Task> task;  // handed over before `given`
    std::binary_semaphore given{0};
  };

  static KeptThreads* start() {
    auto* kept = new KeptThreads();
    // A child process has none of its parent's threads: it starts its own.
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] {
                     KeptThreads& child = instance();
                     child.idle_.clear();
                     child.mutex_.unlock();
                   });
    return kept;
  }

  void work(Kept& kept) {
    for (;;) {
      std::shared_ptr<Task> task = std::move(kept.task);
      if (!task) break;
      task->started.store(true, std::memory_order_release);
      task->work();
      // What the work holds goes here, before anyone is told it is done.
      task->work = nullptr;
      task->done.store(true, std::memory_order_release);
      task->done.notify_all();
      task.reset();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (retiring_) break;
        idle_.push_back(&kept);
      }
      kept.given.acquire();
    }
    delete &kept;
  }

  std::mutex mutex_;
  std::vector<Kept*> idle_;  // threads waiting for work
  bool retiring_ = false;    // threads end once their work is done
};

}  // namespace

void retireKeptThreads() noexcept { KeptThreads::instance().retire(); }

unsigned processorCount() noexcept {
  static const unsigned processors = std::thread::hardware_concurrency();
  return processors;
}

bool watchFor(const std::atomic<bool>& flag, std::chrono::microseconds patience) noexcept {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The clock is read only now and then: a look at the flag is far cheaper.
    for (int look = 0; look < 64; ++look) {
      if (flag.load(std::memory_order_acquire)) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return flag.load(std::memory_order_acquire);
  }
}

void lockWatching(std::unique_lock<std::mutex>& lock, std::chrono::microseconds patience) {
  if (lock.try_lock()) return;
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    for (int look = 0; look < 64; ++look) pause();
    if (lock.try_lock()) return;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
}

HelperThread::HelperThread(std::function<void()> work) : task_(std::make_shared<Task>()) {
  task_->work = std::move(work);
  KeptThreads::instance().hand(task_);
}

HelperThread& HelperThread::operator=(HelperThread&& other) noexcept {
  if (this != &other) {
    join();
    task_ = std::move(other.task_);
  }
  return *this;
}

HelperThread::~HelperThread() { join(); }

void HelperThread::join() noexcept {
  if (!task_) return;
  KeptThreads::instance().waitFor(*task_, false);
  task_.reset();
}

void HelperThread::joinSoon() noexcept {
  if (!task_) return;
  KeptThreads::instance().waitFor(*task_, true);
  task_.reset();
}

}  // namespace talvoren
