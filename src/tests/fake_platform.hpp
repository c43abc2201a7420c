// Test doubles for the platform boundary: a Platform whose folders, home and file picker are
// set by the test and which records events and exit requests, a self-removing temporary
// folder, and a responder that captures one command answer.
#pragma once
#include <unistd.h>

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

namespace app_lib::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

class FakePlatform : public Platform {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  FakePlatform() = default;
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
