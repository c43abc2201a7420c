#include "app/async.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/http_client.hpp"

namespace app_lib::async {

struct ThreadPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::condition_variable idle;
  std::vector<std::thread> threads;
  std::size_t active = 0;
  bool stopping = false;
  bool finished = false;  // every thread joined by the shutdown

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
        ++active;
      }
      job();
      job = nullptr;
      {
        std::lock_guard lock(mutex);
        --active;
      }
      idle.notify_all();
    }
  }
};

ThreadPool::ThreadPool(std::size_t threads) : impl_(new Impl) {
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_] { impl->loop(); });
}

ThreadPool::~ThreadPool() {
  (void)shutdown(std::chrono::milliseconds(0));
  // Detached threads may still look at the pool's state: it is kept.
  if (impl_->threads.empty() && impl_->active == 0) delete impl_;
}

bool ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return false;
    impl_->queue.push_back(std::move(job));
  }
  impl_->wake.notify_one();
  return true;
}

bool ThreadPool::shutdown(std::chrono::milliseconds grace) {
  stop();
  return join_until(std::chrono::steady_clock::now() + grace);
}

void ThreadPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    dropped.swap(impl_->queue);
  }
  impl_->wake.notify_all();
  // Dropped jobs release what they hold (responders, captured state) outside the lock.
}

bool ThreadPool::join_until(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::thread> threads;
  bool finished;
  {
    std::unique_lock lock(impl_->mutex);
    if (impl_->threads.empty()) return impl_->active == 0 || impl_->finished;
    finished = impl_->idle.wait_until(lock, deadline, [&] { return impl_->active == 0; });
    threads.swap(impl_->threads);
    impl_->finished = finished;
  }
  // A job still running past the grace time (a dialog nobody answers, a stalled transfer) is
  // left to end with the process rather than holding up the exit.
  bool joined = finished;
  for (auto& t : threads) {
    if (finished && t.joinable() && t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else if (t.joinable()) {
      joined = false;
      t.detach();
    }
  }
  return joined;
}

Runtime::Runtime() : tasks_(4), blocking_(16), openings_(1) {}

bool Runtime::shutdown() {
  tasks_.stop();
  openings_.stop();
  blocking_.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const bool tasks = tasks_.join_until(deadline);
  const bool openings = openings_.join_until(deadline);
  const bool blocking = blocking_.join_until(deadline);
  return tasks && openings && blocking;
}

Runtime& runtime() {
  // Never destroyed: threads still running at exit must not meet a destroyed pool.
  static Runtime* instance = new Runtime();
  return *instance;
}

namespace {
std::atomic<bool> stopping_now{false};
}  // namespace

bool stopping() { return stopping_now.load(); }

bool shutdown() {
  stopping_now = true;
  static std::mutex once;
  static std::optional<bool> result;
  std::lock_guard lock(once);
  if (result) return *result;
  // No new work first, then the transfers end (a download stops at its next piece), then the
  // jobs still running are waited for.
  runtime().tasks().stop();
  runtime().openings().stop();
  runtime().blocking().stop();
  cancel_transfers();
  result = runtime().shutdown();
  return *result;
}

std::string failed_task_text(const char* what) { return fmt::format("작업이 비정상 종료됨: {}", what); }

namespace {
Result<Answer> guarded(const std::function<Result<Answer>()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(failed_task_text(e.what()));
  } catch (...) {
    return fail(failed_task_text("unknown"));
  }
}
}  // namespace

void answer_on(ThreadPool& lane, Responder respond, std::function<Result<Answer>()> body) {
  auto job = [respond, body = std::move(body)]() mutable { respond(guarded(body)); };
  if (!lane.post(std::move(job))) respond(fail(failed_task_text("the run time has stopped")));
}

void run_blocking(Responder respond, std::function<Result<Answer>()> body) {
  answer_on(runtime().blocking(), std::move(respond), std::move(body));
}

void run_opening(Responder respond, std::function<Result<Answer>()> body) {
  answer_on(runtime().openings(), std::move(respond), std::move(body));
}

Result<json> in_opening_order(std::function<Result<json>()> step) {
  // Shared with the job: a job dropped at shutdown destroys its promise, and the wait ends.
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto result = promise->get_future();
  auto job = [promise, step = std::move(step)] {
    try {
      promise->set_value(step());
    } catch (const std::exception& e) {
      promise->set_value(fail(failed_task_text(e.what())));
    } catch (...) {
      promise->set_value(fail(failed_task_text("unknown")));
    }
  };
  if (!runtime().openings().post(std::move(job))) return fail(failed_task_text("the run time has stopped"));
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fail(failed_task_text("the run time has stopped"));
  }
}

}  // namespace app_lib::async
