// Test doubles for the platform boundary: a Platform whose folders, home and file picker are
// set by the test and which records events and exit requests, and a responder that captures a
// command's answer.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "testsupport/temp_dir.hpp"

namespace app_lib::testing {

using testsupport::TempDir;

class FakePlatform : public Platform {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  // No folders at all: every folder lookup fails.
  FakePlatform() = default;
  // Only the local-data folder, at `local_data` (no folder at all when it is empty).
  struct LocalDataOnly {
    std::optional<std::filesystem::path> local_data;
  };
  explicit FakePlatform(LocalDataOnly only) {
    if (only.local_data) folders[Folder::LocalData] = *only.local_data;
  }
  // Every folder kind under `root` ("local", "data", "cache", "log", "config"), home at root/"home".
  // Nothing is created.
  explicit FakePlatform(const std::filesystem::path& root) {
    folders[Folder::LocalData] = root / "local";
    folders[Folder::Data] = root / "data";
    folders[Folder::Cache] = root / "cache";
    folders[Folder::Log] = root / "log";
    folders[Folder::Config] = root / "config";
    home_folder = root / "home";
  }

  // Set by the test before use.
  std::map<Folder, std::filesystem::path> folders;
  std::optional<std::filesystem::path> home_folder;
  // Answers of successive pick_file calls; nothing (cancel) once empty.
  std::deque<std::optional<std::filesystem::path>> picks;

  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
    changed_.notify_all();
  }
  std::optional<std::filesystem::path> folder(Folder which) override {
    auto it = folders.find(which);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::filesystem::path> home() override { return home_folder; }
  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilters& filters) override {
    std::lock_guard lock(mutex_);
    pick_requests_.push_back({title, filters});
    if (picks.empty()) return std::nullopt;
    auto answer = picks.front();
    picks.pop_front();
    return answer;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  std::vector<std::pair<std::string, FileFilters>> pick_requests() const {
    std::lock_guard lock(mutex_);
    return pick_requests_;
  }
  // Waits until at least `count` events were emitted; false on time-out.
  bool wait_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // The first exit code asked for, waiting up to `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !exit_codes_.empty(); })) return std::nullopt;
    return exit_codes_.front();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
  std::vector<std::pair<std::string, FileFilters>> pick_requests_;
};

// Captures the one answer of a command, from whatever thread it comes.
class AnswerBox {
 public:
  Responder responder() {
    return [this](Result<Answer> answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      changed_.notify_all();
    };
  }
  // The first answer, waiting up to `timeout`; nothing when none came.
  std::optional<Result<Answer>> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  // The first answer, or the error "no answer" after a minute.
  Result<Answer> get() {
    auto answer = wait(std::chrono::seconds(60));
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result<Answer>> answers_;
};

}  // namespace app_lib::testing
