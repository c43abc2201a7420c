// Cost of a book download: a 200 MB publication fetched from a loopback server into the library
// (written to its ".part" file, hashed in the same pass, verified and moved into place), as a
// ratio against `curl -s -o /dev/null` fetching the same URL in the same run (goal: below 1.3).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/download.hpp"

namespace {

using namespace app_lib;
namespace fs = std::filesystem;

// Decimal megabytes, 200,000,000 bytes; it sets both the body's size and the throughput reported
// by the two benchmarks.
constexpr std::size_t kSize = 200ull * 1000 * 1000;

struct Fixture {
  fs::path dir;
  std::string body;
  std::string sha;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  Fixture() {
    // mkdtemp overwrites the X characters in place, so it needs this writable string, not a
    // temporary's constant text.
    std::string pattern = (fs::temp_directory_path() / "tarvo-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    body.resize(kSize);
    // The xorshift seed must not be zero, since zero would yield only zeros; a fixed seed gives
    // the same body in each run.
    std::uint32_t x = 88172645u;
    for (auto& c : body) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    sha = sha256_hex(body);
    server.Get("/pub/big/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/epub+zip",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Sends at most 1 MiB per call; the server calls again with a
                                 // larger offset until the whole length is out. For 200,000,000
                                 // bytes that is 191 calls, the last one carrying 770,560 bytes.
                                 std::size_t n = std::min<std::size_t>(length, 1 << 20);
                                 sink.write(body.data() + offset, n);
                                 return true;
                               });
    });
    // Binding before the thread starts means the port is known by the time url() is used.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Fixture() {
    // listen_after_bind returns only once the server is stopped, so joining first would hang.
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/pub/big/file"; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LibraryDownload(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto target = download_into(f.dir, f.url(), f.sha);
    if (!target) {
      state.SkipWithError(target.error().c_str());
      break;
    }
    // Deleting the file is left out of the timing, and each iteration starts without the previous
    // download in the directory.
    state.PauseTiming();
    fs::remove(*target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_CurlToDevNull(benchmark::State& state) {
  Fixture& f = fixture();
  // With -f an HTTP error gives a nonzero exit status, so an error page is never timed as a
  // download.
  std::string command = "curl -s -f -o /dev/null '" + f.url() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Wall-clock time is needed because curl works in a child process, whose CPU time this thread's
// own figure would miss.
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LibraryDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each run's time so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// The library appends settings such as "/real_time" to a benchmark's name, hence the prefix match.
// Without a usable run the result is 0, and main prints no ratio.
double time_of(const RatioReporter& r, const std::string& name) {
  for (const auto& [key, value] : r.times)
    if (key == name || key.starts_with(name + "/")) return value;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();  // the body and its digest before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = time_of(reporter, "BM_LibraryDownload"), b = time_of(reporter, "BM_CurlToDevNull");
  if (a > 0 && b > 0) {
    // Both times are in milliseconds: 250 against 200 gives 1.25, which meets the goal.
    const double ratio = a / b;
    std::printf("\n%-58s %8.4f  (goal < %.2f: %s)\n", "200 MB download into the library / curl -o /dev/null", ratio,
                1.3, ratio < 1.3 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
