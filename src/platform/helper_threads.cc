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
  bool done = false;  // under the kept threads' mutex
};

namespace {

using Task = HelperThread::Task;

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

  void waitFor(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&task] { return task.done; });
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
  KeptThreads::instance().waitFor(*task_);
  task_.reset();
}

}  // namespace talvoren
