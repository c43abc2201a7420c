// Shared state placed at start-up; one value of each for the life of the process.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pubcore/epub.hpp"

namespace app_lib {

namespace supertonic {
class Engine;
}

// The open book; empty when none is open.
struct CurrentBook {
  std::mutex mutex;
  std::optional<pubcore::epub::Book> book;
  // How many commands that replace the book have been asked for, counted as they are asked: a
  // download that ends after a later opening was asked does not replace that later book.
  std::atomic<std::uint64_t> openings_asked{0};
};

// The one loaded speech engine with the folder name of its voice. Held for a whole synthesis.
struct TtsCache {
  std::mutex mutex;
  std::shared_ptr<supertonic::Engine> engine;
  std::string voice;
};

// Voice folder names whose install is running.
struct InstallLocks {
  std::mutex mutex;
  std::set<std::string> installing;
};

// Deep links: what the platform knew at launch, and whether the page has asked for the launch
// link (links that arrive before that are dropped).
struct DeepLinkState {
  std::mutex mutex;
  bool page_ready = false;
  std::vector<std::string> launch_links;
  std::vector<std::string> process_args;
};

struct AppState {
  CurrentBook current_book;
  TtsCache tts_cache;
  InstallLocks install_locks;
  DeepLinkState deep_links;
};

}  // namespace app_lib
