// Voice install, listing and removal against a loopback HTTP server with a catalogue of small files.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/digest.hpp"
#include "pubcore/text.hpp"
#include "supertonic/engine.hpp"
#include "tts/voices.hpp"
#include "tts_tiny_voice.hpp"

using namespace app_lib;
using tts::CatalogEntry;
using tts::CatalogFile;
using tts_test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string digest_of(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return pubcore::text::hex_digits(md);
}

std::string bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  // The pattern repeats only every 251 bytes, so a lost, doubled or swapped piece of a download
  // changes the content. At i = 9 the offset is 279 % 251 = 28.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}

std::string read(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so comparing with non-empty content
  // also proves that the file exists.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback server of named files, plus a few misbehaving paths.
class Server {
 public:
  Server() {
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::unique_lock lock(mutex_);
        auto it = files_.find(req.matches[1]);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        // Copied before the wait below, which gives up the mutex: a held request answers with the
        // content it found on arrival, even if put() replaces it meanwhile.
        body = it->second;
        if (req.matches[1] == held_) {
          // Tells wait_entered() that the client has reached this file, then parks the request
          // until release() clears held_. The 20 second limit keeps a failed test from hanging;
          // after it the body is sent anyway.
          entered_ = true;
          changed_.notify_all();
          changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_.has_value(); });
        }
      }
      res.set_content(body, "application/octet-stream");
    });
    // Announces more bytes than it sends, then closes the connection.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The first call, at offset 0, sends 40000 of the 100000 announced bytes. The second comes
      // at offset 40000 and returns false, which breaks the transfer off.
      res.set_content_provider(100000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 40000) return false;
                                 std::string piece(40000, 'c');
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               });
    });
    // A status no reason table names.
    server_.Get("/odd-status", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    server_.Get("/redirect",
                [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(base() + "/files/a.bin"); });
    // Binding comes before the thread starts, so port_ is settled before a request or URL can use
    // it. The loop below holds the constructor back until the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // A held handler has to be let go first, or shutting down would wait for its 20 second limit.
    release();
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& name) const { return base() + "/files/" + name; }
  void put(const std::string& name, std::string data) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(data);
  }
  // Requests for `name` wait until release().
  void hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_ = name;
    // Cleared so that wait_entered() reports a request made after this call and not an earlier
    // one.
    entered_ = false;
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Gives false after 10 seconds without a request for the held file, so the caller's assertion
    // fails instead of blocking.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Clearing the name also lets later requests for the same file pass without waiting.
    held_.reset();
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // Signals both ways: the handler announces entered_, and release() announces that held_ is
  // empty. Both are read and written under mutex_.
  std::condition_variable changed_;
  std::map<std::string, std::string> files_;
  std::optional<std::string> held_;
  bool entered_ = false;
};

struct Event {
  std::string phase;
  std::uint64_t received, total;
  bool operator==(const Event&) const = default;
};
// Lets gtest print events readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.phase << " " << e.received << "/" << e.total;
}

// Gives each test its own server, scratch folder, AppState and three-file catalogue. The install
// helper downloads from the server into voices(), and the sink collects the progress events for
// the test to compare.
struct Fixture : ::testing::Test {
  Server server;
  TempDir dir;
  AppState state;
  std::mutex events_mutex;
  std::vector<Event> events;
  // Checks the shape of every event on the way in: id, phase, received and total, and nothing
  // more. It takes a lock because an install may run on another thread than the test.
  tts::EventSink sink = [this](const std::string& name, const nlohmann::json& payload) {
    EXPECT_EQ(name, "tts-voice-progress");
    EXPECT_EQ(payload["id"], "supertonic3");
    EXPECT_EQ(payload.size(), 4u);
    std::lock_guard lock(events_mutex);
    events.push_back({payload["phase"], payload["received"], payload["total"]});
  };
  // The map sorts by name, so files[0], files[1] and files[2] of the catalogue are a.bin, b.bin
  // and c.json. Their sizes add up to 1000 + 3000 + 7 = 4007 bytes.
  std::map<std::string, std::string> content = {
      {"a.bin", bytes(1000, 'a')}, {"b.bin", bytes(3000, 'b')}, {"c.json", "{\"c\":1}"}};
  std::vector<CatalogEntry> catalogue;
  fs::path voices() const { return dir.path() / "voices"; }
  // The folder name "supertonic-3" differs from the voice id "supertonic3". Calls take the id;
  // paths and the engine cache use the folder name.
  fs::path voice() const { return voices() / "supertonic-3"; }

  void SetUp() override {
    CatalogEntry e{"supertonic3", "Test voice", {"ko-KR"}, "supertonic-3", "c.json", {}, "test"};
    for (const auto& [name, data] : content) {
      server.put(name, data);
      e.files.push_back(CatalogFile{name, server.url(name), digest_of(data), data.size()});
    }
    catalogue = {e};
  }
  // Summed from the catalogue on each call, so files a test adds are counted.
  std::uint64_t total() const {
    std::uint64_t t = 0;
    for (const auto& f : catalogue[0].files) t += f.size;
    return t;
  }
  pubcore::Result<void> install() { return tts::install_blocking(state, catalogue, voices(), sink, "supertonic3"); }
  void old_install() {
    fs::create_directories(voice());
    // A name that is not in the catalogue: it survives only if the old folder was left alone, and
    // is gone once the folder has been replaced as a whole.
    tts_test::write_file(voice() / "old.txt", "old voice");
  }
  void expect_old_install_kept() {
    EXPECT_EQ(read(voice() / "old.txt"), "old voice");
    // A failed install must also clean up after itself: neither work folder remains and the voice
    // is no longer marked as installing, or the next attempt would be turned away.
    EXPECT_FALSE(fs::exists(voices() / ".tmp-supertonic-3"));
    EXPECT_FALSE(fs::exists(voices() / ".dl-supertonic-3"));
    EXPECT_TRUE(state.install_locks.installing.empty());
  }
};

}  // namespace

using VoiceInstall = Fixture;

TEST_F(VoiceInstall, FullInstallWithProgressEvents) {
  old_install();
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  for (const auto& [name, data] : content) EXPECT_EQ(read(voice() / name), data) << name;
  EXPECT_FALSE(fs::exists(voice() / "old.txt"));
  EXPECT_FALSE(fs::exists(voices() / ".tmp-supertonic-3"));
  EXPECT_FALSE(fs::exists(voices() / ".dl-supertonic-3"));
  EXPECT_TRUE(state.install_locks.installing.empty());
  const auto t = total();
  // 4007 bytes stay below the first progress step, so there is no report on the way. Reaching the
  // total is reported, the end of the download reports it again, and "done" carries zeros.
  EXPECT_EQ(events, (std::vector<Event>{{"download", t, t}, {"download", t, t}, {"done", 0, 0}}));
}

TEST_F(VoiceInstall, LargeFilesReportEveryHalfMebibyte) {
  const std::string big = bytes(1'700'000, 'z');
  server.put("big.bin", big);
  catalogue[0].files.push_back(CatalogFile{"big.bin", server.url("big.bin"), digest_of(big), big.size()});
  ASSERT_TRUE(install());
  const auto t = total();
  // The total is 1,704,007 bytes, which has room for at most three reports a step of 524288 apart.
  // At least two of them are required, besides the two at the total and the final "done".
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.back(), (Event{"done", 0, 0}));
  EXPECT_EQ(events[events.size() - 2], (Event{"download", t, t}));
  EXPECT_EQ(events[events.size() - 3], (Event{"download", t, t}));
  std::uint64_t last = 0;
  // Leaves out the last three events, checked above. Adding 3 to i, rather than subtracting it
  // from the unsigned size, avoids a wrap on a short list.
  for (std::size_t i = 0; i + 3 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, "download");
    EXPECT_EQ(events[i].total, t);
    // A report waits for the piece that crosses the step, so it comes at least one step after the
    // last report and overshoots by less than one piece.
    EXPECT_GE(events[i].received, last + tts::kProgressStep) << i;
    EXPECT_LT(events[i].received, last + tts::kProgressStep + tts::kDownloadPiece) << i;
    last = events[i].received;
  }
}

TEST_F(VoiceInstall, FailuresKeepThePreviousInstall) {
  struct Case {
    const char* what;
    std::function<void(CatalogEntry&)> change;
    std::function<std::string(const CatalogEntry&)> error;  // empty: any text
  };
  // Taken from the served content, because the mismatch text must name the digest of what really
  // arrived.
  const std::string b_digest = digest_of(content["b.bin"]);
  // Most rows spoil b.bin, the second file, so a.bin has already been fetched and has to be thrown
  // away again. For the size row the catalogue says 2999 while the server sends 3000 bytes. A null
  // error function stands for a text that is not fixed here.
  const Case cases[] = {
      {"digest", [](CatalogEntry& e) { e.files[1].sha256 = std::string(64, '0'); },
       [&](const CatalogEntry&) {
         return "sha256 mismatch for b.bin: expected " + std::string(64, '0') + ", got " + b_digest;
       }},
      {"404", [this](CatalogEntry& e) { e.files[1].url = server.url("missing.bin"); },
       [this](const CatalogEntry&) { return "HTTP 404 Not Found for " + server.url("missing.bin"); }},
      {"unknown status", [this](CatalogEntry& e) { e.files[1].url = server.base() + "/odd-status"; },
       [this](const CatalogEntry&) { return "HTTP 599 <unknown status code> for " + server.base() + "/odd-status"; }},
      {"cut", [this](CatalogEntry& e) { e.files[1].url = server.base() + "/cut"; }, nullptr},
      {"larger than listed", [](CatalogEntry& e) { e.files[1].size = 2999; },
       [](const CatalogEntry& e) { return e.files[1].url + " is larger than its catalogue size of 2999 bytes"; }},
      {"refused", [](CatalogEntry& e) { e.files[2].url = "http://127.0.0.1:1/nothing"; }, nullptr},
      {"other scheme", [](CatalogEntry& e) { e.files[0].url = "file:///etc/passwd"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    old_install();
    events.clear();
    // Each case changes its own copy, so the faults do not add up from row to row.
    CatalogEntry changed = catalogue[0];
    c.change(changed);
    std::vector<CatalogEntry> list = {changed};
    auto got = tts::install_blocking(state, list, voices(), sink, "supertonic3");
    ASSERT_FALSE(got);
    if (c.error) {
      EXPECT_EQ(got.error(), c.error(changed));
    }
    EXPECT_FALSE(got.error().empty());
    expect_old_install_kept();
    // "done" may only follow a finished install, though download reports can precede a failure.
    for (const auto& e : events) EXPECT_NE(e.phase, "done");
  }
}

TEST_F(VoiceInstall, ErrorTextsOfTheClient) {
  catalogue[0].files[0].url = "http://127.0.0.1:1/nothing";
  auto refused = install();
  ASSERT_FALSE(refused);
  // The client's text, then its cause.
  EXPECT_NE(refused.error().find(" ← "), std::string::npos) << refused.error();
  // rfind from position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(refused.error().rfind("Couldn't connect to server", 0), 0u) << refused.error();

  catalogue[0].files[0].url = server.base() + "/cut";
  // Raised to the announced length, so that the 40000 bytes received stay within it and the
  // failure comes from the broken transfer, not from the size check.
  catalogue[0].files[0].size = 100000;
  auto cut = install();
  ASSERT_FALSE(cut);
  // A transfer cut short has no underlying cause to name, so the arrow is absent.
  EXPECT_EQ(cut.error().find(" ← "), std::string::npos) << cut.error();

  // Redirects are followed.
  catalogue[0].files[0] = CatalogFile{"a.bin", server.base() + "/redirect", digest_of(content["a.bin"]), 1000};
  // Works only if both failed installs above gave up their mark in install_locks.
  EXPECT_TRUE(install());
}

TEST_F(VoiceInstall, OneInstallPerVoiceAtATime) {
  old_install();
  // Holding the second file stops the install at a known point: a.bin is already in the download
  // folder, nothing has been moved into place, and the voice is marked as installing.
  server.hold("b.bin");
  auto first = std::async(std::launch::async, [this] { return install(); });
  // The second install must not start earlier, or it could win the race and become the running
  // one.
  ASSERT_TRUE(server.wait_entered());

  auto second = install();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "이미 설치가 진행 중입니다");
  // Removal obeys the same lock as installing, so it cannot delete the folder that a running
  // install is about to replace.
  auto removal = tts::remove_voice(state, catalogue, voices(), "supertonic3");
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), "이미 설치가 진행 중입니다");

  // Listing clears leftovers but not the running install's download folder.
  fs::create_directories(voices() / ".tmp-other");
  fs::create_directories(voices() / ".dl-x");
  fs::create_directories(voices() / ".tmp-");
  // A plain file and the bare prefix ".tmp-" are included: leftovers are known by the start of
  // their name, whatever follows it and whatever kind of entry it is.
  tts_test::write_file(voices() / ".dl-file", "x");
  auto list = tts::tts_list_voices(state, catalogue, voices());
  ASSERT_TRUE(list);
  EXPECT_TRUE(fs::exists(voices() / ".tmp-supertonic-3"));
  EXPECT_TRUE(fs::exists(voices() / ".tmp-supertonic-3" / "a.bin"));
  for (const char* gone : {".tmp-other", ".dl-x", ".tmp-", ".dl-file"})
    EXPECT_FALSE(fs::exists(voices() / gone)) << gone;
  // The old voice stays usable for the whole download, as it is replaced only at the end.
  EXPECT_TRUE(fs::exists(voice() / "old.txt"));

#ifdef TARVO_HAVE_ONNXRUNTIME
  // An engine loaded from the old files while the download runs is dropped once the new ones are in.
  auto engine = supertonic::Engine::load(tts_test::tiny_voice());
  ASSERT_TRUE(engine);
  {
    // The install thread is still alive and clears this cache later, hence the lock.
    std::lock_guard lock(state.tts_cache.mutex);
    state.tts_cache.engine = std::move(*engine);
    state.tts_cache.voice = "supertonic-3";
  }
#endif
  server.release();
  // Waits for the install thread to end, so the checks below can read the shared state without
  // locks.
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(voice() / "old.txt"));
  EXPECT_EQ(read(voice() / "b.bin"), content["b.bin"]);
  // In a build without ONNX Runtime no engine was put in, so this check has weight only with it.
  EXPECT_EQ(state.tts_cache.engine, nullptr);
  EXPECT_TRUE(state.install_locks.installing.empty());
  EXPECT_EQ(events.back(), (Event{"done", 0, 0}));
}

TEST_F(VoiceInstall, UnknownIdAndMissingDataFolder) {
  auto unknown = tts::install_blocking(state, catalogue, voices(), sink, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown voice id: nope");
  // The folder argument is a result that may itself hold an error. That error is handed on
  // unchanged, before any event is sent and with no mark left in install_locks.
  auto no_folder = tts::install_blocking(state, catalogue, pubcore::fail("no data folder"), sink, "supertonic3");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "no data folder");
  EXPECT_TRUE(state.install_locks.installing.empty());
  EXPECT_TRUE(events.empty());
}

using VoiceList = Fixture;

TEST_F(VoiceList, InstalledAndDiskBytes) {
  // No voices folder yet: nothing installed, nothing created.
  auto empty = tts::tts_list_voices(state, catalogue, voices());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[0]["installed"], false);
  EXPECT_EQ((*empty)[0]["diskBytes"], 0);
  // Listing only reads here: it must not create the folder just to look into it.
  EXPECT_FALSE(fs::exists(voices()));

  ASSERT_TRUE(install());
  fs::create_directories(voice() / "sub");
  tts_test::write_file(voice() / "sub" / "extra", "12345");
  auto list = tts::tts_list_voices(state, catalogue, voices());
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]["installed"], true);
  // The size on disk is measured, so it includes the extra file in the subfolder: 4007 + 5 = 4012.
  // The "sizeBytes" field below stays at the catalogue's 4007.
  EXPECT_EQ((*list)[0]["diskBytes"], total() + 5);
  // Comparing the dumped text also pins the names and the order of the fields.
  EXPECT_EQ(list->dump(), "[{\"id\":\"supertonic3\",\"name\":\"Test voice\",\"langs\":[\"ko-KR\"],\"sizeBytes\":" +
                              std::to_string(total()) + ",\"license\":\"test\",\"installed\":true,\"diskBytes\":" +
                              std::to_string(total() + 5) + "}]");

  // Links are never followed out of the voices folder.
  TempDir outside;
  tts_test::write_file(outside.path() / "precious", std::string(100000, 'p'));
  // One link sits inside the voice and tests the size count; the other has a leftover's name and
  // tests the cleanup.
  fs::create_symlink(outside.path(), voice() / "link");
  fs::create_directory_symlink(outside.path(), voices() / ".tmp-gone");
  auto linked = tts::tts_list_voices(state, catalogue, voices());
  ASSERT_TRUE(linked);
  // The margin of 1000 allows for the link's own size but not for the 100000 bytes behind it.
  EXPECT_LT((*linked)[0]["diskBytes"].get<std::uint64_t>(), total() + 5 + 1000);
  // Asks about the link itself. A plain exists() on the path would follow it to the outside
  // folder, which must still be there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(voices() / ".tmp-gone")));
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));

  // One file missing: not installed, no size.
  fs::remove(voice() / "c.json");
  auto partial = tts::tts_list_voices(state, catalogue, voices());
  ASSERT_TRUE(partial);
  EXPECT_EQ((*partial)[0]["installed"], false);
  // Zero although a.bin, b.bin and the extra file are still on disk: an incomplete voice reports
  // no size.
  EXPECT_EQ((*partial)[0]["diskBytes"], 0);
}

TEST(VoiceInfo, CatalogueVoiceExactly) {
  AppState state;
  TempDir dir;
  // Uses the built-in catalogue with a folder that does not exist, so the text depends on nothing
  // but the catalogue.
  auto list = tts::tts_list_voices(state, tts::catalogue(), dir.path() / "voices");
  ASSERT_TRUE(list);
  const std::string want =
      R"j([{"id":"supertonic3","name":"Supertonic 3 (F1)","langs":["ko-KR","en-US"],"sizeBytes":398653248,)j"
      R"j("license":"OpenRAIL-M","installed":false,"diskBytes":0}])j";
  EXPECT_EQ(list->dump(), want);
  const auto& entry = tts::catalogue()[0];
  ASSERT_EQ(entry.files.size(), 7u);
  EXPECT_EQ(entry.files[6].url, "https://huggingface.co/Supertone/supertonic-3/resolve/main/voice_styles/F1.json");
  EXPECT_EQ(entry.files[0].url,
            "https://huggingface.co/Supertone/supertonic-3/resolve/main/onnx/duration_predictor.onnx");
  // A SHA-256 digest is 32 bytes, written as 64 hex digits; a shorter or longer entry could never
  // match a download.
  for (const auto& f : entry.files) EXPECT_EQ(f.sha256.size(), 64u) << f.name;
  // Ids are compared with their case, so a capital letter makes this one unknown.
  EXPECT_EQ(tts::find_voice(tts::catalogue(), "Supertonic3").error(), "unknown voice id: Supertonic3");
}

using VoiceRemove = Fixture;

TEST_F(VoiceRemove, RemovesFolderAndEngine) {
  ASSERT_TRUE(install());
  // The cache goes by folder name, so this marks the voice being removed as the loaded one.
  state.tts_cache.voice = "supertonic-3";
  ASSERT_TRUE(tts::remove_voice(state, catalogue, voices(), "supertonic3"));
  EXPECT_FALSE(fs::exists(voice()));
  EXPECT_TRUE(state.tts_cache.voice.empty() || state.tts_cache.engine == nullptr);
  // Not installed: still a success.
  EXPECT_TRUE(tts::remove_voice(state, catalogue, voices(), "supertonic3"));
  // A missing voices folder counts as not installed as well; only an id outside the catalogue is
  // an error.
  EXPECT_TRUE(tts::remove_voice(state, catalogue, dir.path() / "nowhere", "supertonic3"));
  EXPECT_EQ(tts::remove_voice(state, catalogue, voices(), "x").error(), "unknown voice id: x");
  EXPECT_TRUE(state.install_locks.installing.empty());
}

TEST(VoiceProgress, ThresholdsWithFullPieces) {
  std::vector<std::uint64_t> seen;
  tts::Reporter reporter([&](const std::string&, const nlohmann::json& p) { seen.push_back(p["received"]); },
                         "supertonic3", "download", 2'000'000);
  std::uint64_t received = 0;
  while (received < 2'000'000) {
    // Adds one full piece at a time and stops at the total, so the last piece is a short one.
    received = std::min<std::uint64_t>(received + 65536, 2'000'000);
    reporter.tick(received);
  }
  reporter.tick(2'000'000);
  // Eight pieces of 65536 make one step of 524288. After 1572864 the next step would be 2097152,
  // past the end, but a tick at the total is reported regardless, and the repeated tick is
  // reported again.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{524288, 1048576, 1572864, 2000000, 2000000}));
}

TEST(VoiceSizes, DirSizeAndDigestText) {
  TempDir dir;
  EXPECT_EQ(tts::dir_size(dir.path() / "absent"), 0u);
  tts_test::write_file(dir.path() / "a", std::string(10, 'a'));
  fs::create_directories(dir.path() / "x" / "y");
  tts_test::write_file(dir.path() / "x" / "y" / "b", std::string(7, 'b'));
  // Counts files at every depth: 10 + 7. A missing folder gives 0 instead of an error.
  EXPECT_EQ(tts::dir_size(dir.path()), 17u);
  // 0x00 and 0x0f show that each byte keeps two digits, with leading zeros.
  const unsigned char digest[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(pubcore::text::hex_digits(digest), "000fa5ff");
}

// Each state an install can be interrupted in, as the disk holds it after a crash, and what the
// next listing makes of it: always one complete voice when one existed, and no leftovers.
TEST_F(VoiceList, SettlesAnInstallInterruptedAtEachStep) {
  // A download is gathered in tmp, the old voice steps back into aside, then the download takes
  // the name target.
  const std::string tmp = ".tmp-supertonic-3", aside = ".dl-supertonic-3", target = "supertonic-3";
  // The old voice: the same names and sizes, other bytes.
  auto put_voice = [&](const std::string& folder, const std::string& version, std::size_t files) {
    fs::create_directories(voices() / folder);
    std::size_t n = 0;
    for (const auto& [name, data] : content) {
      // Writes only the first `files` names in map order, so a count of 1 leaves just a.bin, an
      // incomplete voice.
      if (n++ == files) break;
      std::string bytes = data;
      // Same length but other bytes, so sizes cannot tell the versions apart and the final read
      // can.
      if (version == "old") bytes = std::string(data.size(), 'o');
      tts_test::write_file(voices() / folder / name, bytes);
    }
  };
  const std::size_t all = content.size();
  struct Case {
    const char* step;
    std::vector<std::tuple<std::string, std::string, std::size_t>> disk;  // folder, version, files
    const char* kept;                                                     // "old", "new" or "" for no voice
  };
  // A complete target wins, whatever lies beside it. Without a target, a complete tmp is moved in
  // ahead of aside, and aside comes back only when there is no download to use. A partial tmp is
  // never taken, so the first row ends with no voice.
  const Case cases[] = {
      {"first download under way", {{tmp, "new", 1}}, ""},
      {"download under way over an old voice", {{target, "old", all}, {tmp, "new", all - 1}}, "old"},
      {"download verified, nothing moved yet", {{target, "old", all}, {tmp, "new", all}}, "old"},
      {"old voice set aside, download not moved in", {{aside, "old", all}, {tmp, "new", all}}, "new"},
      {"old voice set aside, download lost", {{aside, "old", all}}, "old"},
      {"new voice in place, old one not yet removed", {{target, "new", all}, {aside, "old", all}}, "new"},
      {"new voice in place, old one half removed", {{target, "new", all}, {aside, "old", 1}}, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Starts each row from an empty disk, so that folders from the row before cannot take part.
    fs::remove_all(voices());
    for (const auto& [folder, version, files] : c.disk) put_voice(folder, version, files);
    auto list = tts::tts_list_voices(state, catalogue, voices());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[0]["installed"], *c.kept != '\0');
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(voices())) left.push_back(e.path().filename().string());
    if (*c.kept) {
      // Exactly one entry may remain, which proves both that a voice is in place and that the work
      // folders are gone.
      EXPECT_EQ(left, std::vector<std::string>{target});
      const std::string first = content.begin()->second;
      // The first file, a.bin, tells the version: 1000 times 'o' for the old voice, the served
      // bytes for the new one.
      EXPECT_EQ(read(voice() / content.begin()->first),
                std::string(c.kept) == "old" ? std::string(first.size(), 'o') : first);
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// A later install first settles what an interrupted one left, then replaces it as usual.
TEST_F(VoiceInstall, AfterACrashBetweenTheRenames) {
  // The disk as it stands with the old voice set aside and nothing in its place. The install has
  // to cope with that by itself, as no listing runs before it.
  fs::create_directories(voices() / ".dl-supertonic-3");
  for (const auto& [name, data] : content)
    tts_test::write_file(voices() / ".dl-supertonic-3" / name, std::string(data.size(), 'o'));
  ASSERT_TRUE(install());
  // The served bytes, not the 'o' filling, show that the recovered voice was replaced rather than
  // taken as already installed.
  for (const auto& [name, data] : content) EXPECT_EQ(read(voice() / name), data);
  EXPECT_FALSE(fs::exists(voices() / ".dl-supertonic-3"));
  EXPECT_FALSE(fs::exists(voices() / ".tmp-supertonic-3"));
}
