/*
 * Checks that post_events sends a batch unchanged as JSON to the server named by TRACK_SERVER, and
 * which texts its failures give. TrackServer sets that variable for one scope, and Collector
 * records the requests on a loopback server and answers with a chosen status. The round trip sends
 * the batch once directly and once through handle_command, and both requests must arrive alike.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "app/app.hpp"
#include "app/usage_upload.hpp"
#include "library_fixtures.hpp"
#include "loopback_server.hpp"

using namespace app_lib;
using namespace libtest;

namespace {

// An unexpected success turns into text too, so a failed comparison shows what came back.
std::string error_of(const Result<json>& r) { return r ? std::string("(success) ") + r->dump() : r.error(); }

// Sets TRACK_SERVER for one scope and restores the previous value.
class TrackServer {
 public:
  explicit TrackServer(const char* value) {
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TRACK_SERVER")) old_ = old;
    if (value) ::setenv("TRACK_SERVER", value, 1);
    else ::unsetenv("TRACK_SERVER");
  }
  ~TrackServer() {
    if (old_) ::setenv("TRACK_SERVER", old_->c_str(), 1);
    else ::unsetenv("TRACK_SERVER");
  }

 private:
  std::optional<std::string> old_;
};

struct Collector {
  LoopbackServer http;
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, std::string>> received;  // path, content type, body
  int status = 204;

  Collector() {
    http.server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread, so the lock guards the list that the test reads.
      std::lock_guard lock(mutex);
      received.emplace_back(req.path, req.get_header_value("Content-Type"), req.body);
      res.status = status;
    });
    http.start();
  }
};

}  // namespace

TEST(UploadEvents, TrackServerMissingOrEmpty) {
  // Bytes that are not valid UTF-8 count as unset, like a missing or empty value.
  for (const char* value : {static_cast<const char*>(nullptr), "", "\xff\xfe"}) {
    TrackServer env(value);
    EXPECT_EQ(error_of(post_events("{}")), "TRACK_SERVER 미설정");
  }
}

TEST(UploadEvents, RoundTripKeepsBodyAndContentType) {
  Collector collector;
  // The trailing slashes must collapse: the path that arrives is "/collect/events".
  std::string base = collector.http.url("/collect//");
  TrackServer env(base.c_str());
  // Large enough that a client would otherwise ask for "100 Continue" first.
  std::string batch = R"({"sid":"s1","iid":"i1","v":"0.1.0","plat":"linux","events":[{"name":"열기","pad":")" +
                      std::string(5000, 'x') + R"("}]})";
  EXPECT_EQ(post_events(batch), Result<json>(json(nullptr)));

  AppState state;
  FakePlatform platform;
  AnswerBox answered;
  ASSERT_TRUE(handle_command(state, platform, "upload_events", {{"batch", batch}}, answered.responder()));
  auto async_answer = answered.get();
  ASSERT_TRUE(async_answer) << async_answer.error();
  EXPECT_EQ(std::get<json>(async_answer->value), json(nullptr));

  std::lock_guard lock(collector.mutex);
  ASSERT_EQ(collector.received.size(), 2u);
  for (const auto& [path, type, body] : collector.received) {
    EXPECT_EQ(path, "/collect/events");
    EXPECT_EQ(type, "application/json");
    EXPECT_EQ(body, batch);
  }
}

TEST(UploadEvents, StatusAndTransportErrors) {
  Collector collector;
  collector.status = 500;
  std::string base = collector.http.url("");
  {
    TrackServer env(base.c_str());
    EXPECT_EQ(error_of(post_events("[]")), "HTTP 500 Internal Server Error");
  }
  std::string refused_base = fmt::format("http://127.0.0.1:{}", closed_port());
  TrackServer env(refused_base.c_str());
  std::string text = error_of(post_events("[]"));
  EXPECT_TRUE(text.starts_with("Couldn't connect to server: ")) << text;
  // 111 is the number of ECONNREFUSED on Linux.
  EXPECT_TRUE(text.ends_with("Connection refused (os error 111)")) << text;
}
