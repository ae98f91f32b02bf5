#include "platform/helper_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/interrupt.h"

namespace talvoren {

struct HelperThread::Task {
  std::function<void()> work;
  std::atomic<bool> started{false};  // a thread has taken it
  // Set under the kept threads' mutex; watched without it.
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

// The kept threads and the work waiting for one of them.
class KeptThreads {
 public:
  static KeptThreads& instance() {
    // Never destroyed: its threads still wait on it while the process ends.
    static KeptThreads* const kept = start();
    return *kept;
  }

  void hand(const std::shared_ptr<Task>& task) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(task);
      // Each waiting thread takes one piece of work.
      if (waiting_ >= queue_.size()) {
        added_.notify_one();
        return;
      }
    }
    try {
      InterruptsHeld held;  // the thread starts holding them
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto waiting = queue_.begin(); waiting != queue_.end(); ++waiting) {
        if (*waiting == task) {
          // Nobody took it: there is no thread for it.
          queue_.erase(waiting);
          throw;
        }
      }
    }
  }

  void waitFor(Task& task, bool watching) {
    // Only work under way is watched for: work still waiting for its
    // thread may wait for this very processor.
    if (watching && task.started.load(std::memory_order_acquire) && watchFor(task.done)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&task] { return task.done.load(); });
  }

 private:
  static KeptThreads* start() {
    auto* kept = new KeptThreads();
    // A child process has none of its parent's threads: it starts its own.
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] {
                     KeptThreads& child = instance();
                     child.waiting_ = 0;
                     child.queue_.clear();
                     child.mutex_.unlock();
                   });
    return kept;
  }

  [[noreturn]] void work() {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        added_.wait(lock, [this] { return !queue_.empty(); });
        --waiting_;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task->started.store(true, std::memory_order_release);
      task->work();
      // What the work holds goes here, before anyone is told it is done.
      task->work = nullptr;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        task->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable added_;  // work waits in queue_
  std::condition_variable done_;   // a piece of work is done
  std::deque<std::shared_ptr<Task>> queue_;
  std::size_t waiting_ = 0;  // threads waiting for work
};

}  // namespace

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
