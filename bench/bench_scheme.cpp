// Cost of the epub scheme layer.
//  1. Every resource of a generated 300-chapter book served through the scheme handler, as a
//     ratio against reading the same entries with `read_resource` alone (goal: below 1.2).
//  2. 100 one-kilobyte ranges of a 200 MB stored audio entry served through the handler, as a
//     ratio against serving the whole entry once (goal: below 0.05 for all 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "pubcore/epub.hpp"
#include "pubcore/zip.hpp"
#include "testsupport/book_fixture.hpp"
#include "testsupport/fake_platform.hpp"

namespace {

using namespace app_lib;

// Bytes that do not compress (xorshift from `seed`), as images and audio are.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

struct Fixture {
  testing::TempDir dir;
  std::string book_path, audio_path;
  std::vector<std::string> entries;  // every file entry of the book
  std::uint64_t audio_size = 200ull * 1000 * 1000;

  Fixture() {
    book_path = (dir / "book.epub").string();
    std::vector<testing::FixtureEntry> extra;
    for (int i = 0; i < 30; ++i) {
      extra.push_back({"OEBPS/images/img" + std::to_string(i) + ".jpg",
                       noise(40000 + i * 500, 2463534242u + static_cast<std::uint32_t>(i)), "image/jpeg", false});
    }
    extra.push_back({"OEBPS/style.css", std::string(6000, 'p'), "text/css", true});
    testing::write_epub(book_path, 300, extra, 12000);
    auto archive = pubcore::zip::Archive::open(book_path);
    for (const auto& e : archive->entries())
      if (!e.is_directory()) entries.push_back(e.name);

    audio_path = (dir / "audio.zip").string();
    testzip::ZipWriter()
        .add("manifest.json", "{}", testzip::Method::Stored)
        .add("audio/track.mp3", noise(audio_size, 88172645u), testzip::Method::Stored)
        .write(audio_path);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

pubcore::epub::Book zip_book(const std::string& path) {
  pubcore::epub::Book book{pubcore::epub::Source::Zip(path), json::object(), {}, {}, {}, {}};
  return book;
}

// The scheme handler's side with `path` as the open book.
struct SchemeWithBook {
  AppState app;
  testing::FakePlatform platform{fixture().dir.path()};
  explicit SchemeWithBook(const std::string& path) { app.current_book.book = zip_book(path); }
};

void BM_BookReadResource(benchmark::State& state) {
  auto& f = fixture();
  auto book = zip_book(f.book_path);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : f.entries) {
      auto r = pubcore::epub::read_resource(book, entry);
      if (!r) state.SkipWithError(r.error().c_str());
      bytes += r->size();
      benchmark::DoNotOptimize(r->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_BookScheme(benchmark::State& state) {
  auto& f = fixture();
  SchemeWithBook scheme(f.book_path);
  std::vector<std::string> paths;
  for (const auto& entry : f.entries) paths.push_back("/" + entry);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& path : paths) {
      auto r = epub_scheme_handler(scheme.app, scheme.platform, {path, {{"Origin", "app://localhost"}}});
      if (r.status != 200) state.SkipWithError("status not 200");
      bytes += r.body.size();
      benchmark::DoNotOptimize(r.body.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_AudioWhole(benchmark::State& state) {
  auto& f = fixture();
  SchemeWithBook scheme(f.audio_path);
  for (auto _ : state) {
    auto r = epub_scheme_handler(scheme.app, scheme.platform, {"/audio/track.mp3", {}});
    if (r.status != 200 || r.body.size() != f.audio_size) state.SkipWithError("whole read failed");
    benchmark::DoNotOptimize(r.body.data());
  }
}

void BM_AudioHundredRanges(benchmark::State& state) {
  auto& f = fixture();
  SchemeWithBook scheme(f.audio_path);
  std::vector<std::string> ranges;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t start = (f.audio_size - 1024) / 99 * static_cast<std::uint64_t>(i);
    ranges.push_back("bytes=" + std::to_string(start) + "-" + std::to_string(start + 1023));
  }
  for (auto _ : state) {
    for (const auto& range : ranges) {
      auto r = epub_scheme_handler(scheme.app, scheme.platform, {"/audio/track.mp3", {{"Range", range}}});
      if (r.status != 206 || r.body.size() != 1024) state.SkipWithError("range read failed");
      benchmark::DoNotOptimize(r.body.data());
    }
  }
}

// Repeated and interleaved (see main) so that both sides of a ratio see the same machine load.
BENCHMARK(BM_BookReadResource)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_BookScheme)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_AudioWhole)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_AudioHundredRanges)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // Each repetition's time per benchmark; the ratio uses the medians.
  std::map<std::string, std::vector<double>> times;
};

void print_ratio(const RatioReporter& r, const char* what, const std::string& num, const std::string& den,
                 double goal) {
  auto time_of = [&](const std::string& name) -> double {
    auto it = r.times.find(name);
    if (it == r.times.end() || it->second.empty()) return 0;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double a = time_of(num), b = time_of(den);
  if (a <= 0 || b <= 0) return;
  const double ratio = a / b;
  std::printf("%-58s %8.4f  (goal < %.2f: %s)\n", what, ratio, goal, ratio < goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  fixture();  // build the files before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  print_ratio(reporter, "300-chapter book: scheme handler / read_resource alone", "BM_BookScheme",
              "BM_BookReadResource", 1.2);
  print_ratio(reporter, "200 MB stored entry: 100 x 1 KB ranges / whole entry once", "BM_AudioHundredRanges",
              "BM_AudioWhole", 0.05);
  benchmark::Shutdown();
  return 0;
}
