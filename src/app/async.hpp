// The async run time: commands that would hold up the window run here and answer later through
// their Responder (which the platform moves to the main thread).
//
// Three lanes, each a fixed set of threads started on first use:
// - tasks (4 threads): a command's light preparation, and the image picker's dialog;
// - blocking work (16 threads): scans, uploads, speech;
// - book openings (1 thread): every command that replaces the open book runs here, one at a
//   time and in the order asked, so a download never freezes the window and a later opening is
//   never overtaken by an earlier slow one.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "app/app.hpp"

namespace app_lib::async {

// Runs queued jobs on a fixed number of threads, in order of arrival.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // False when the pool has been shut down; the job is then dropped.
  bool post(std::function<void()> job);
  // Stops taking jobs and drops the queued ones; waits up to `grace` for running jobs to end.
  // True when every thread ended and was joined.
  bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // The two halves of `shutdown`, so that several pools stop at once and share one wait.
  void stop();
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  Impl* impl_;
};

class Runtime {
 public:
  Runtime();
  ThreadPool& tasks() { return tasks_; }
  ThreadPool& blocking() { return blocking_; }
  ThreadPool& openings() { return openings_; }
  // Stops all three lanes at once, then waits for their running jobs, a few seconds at most.
  bool shutdown();

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
  ThreadPool openings_;
};

// The process's run time. Call `shutdown()` before the application state goes away, and before
// anything the jobs write to is deleted: it stops taking work, ends running transfers and waits a
// few seconds for running jobs. True when every job ended; otherwise a job is still running and
// the process must end without running static destructors. Later calls answer the same at once.
Runtime& runtime();
bool shutdown();
// True once `shutdown` has begun; long jobs ask it to end early.
bool stopping();

// The text answered when a job ends with an exception.
std::string failed_task_text(const char* what);

// Runs `body` on the given lane and answers with its result; an exception becomes an error text.
void answer_on(ThreadPool& lane, Responder respond, std::function<Result<Answer>()> body);
// Blocking work (speech bodies, scans, uploads).
void run_blocking(Responder respond, std::function<Result<Answer>()> body);
// A command that replaces the open book.
void run_opening(Responder respond, std::function<Result<Answer>()> body);
// Runs `step` on the openings lane, behind every opening asked before it, and waits for its
// result: the last step of a command whose long part ran on another lane. An error text when
// the run time has stopped and the step was dropped.
Result<json> in_opening_order(std::function<Result<json>()> step);

}  // namespace app_lib::async
