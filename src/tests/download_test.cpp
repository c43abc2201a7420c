#include "app/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <fmt/core.h>

#include "app/library.hpp"
#include "library_fixtures.hpp"
#include "loopback_server.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/text.hpp"

using namespace app_lib;
using namespace libtest;

namespace {

std::string error_of(const Result<json>& r) { return r ? std::string("(success) ") + r->dump() : r.error(); }

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A publication server with the answers the download must cope with.
struct BookServer {
  LoopbackServer http;
  std::string epub = make_epub({.title = "내려받은 책", .author = "저자", .identifier = "urn:dl", .cover = tiny_png()});
  std::string sha = sha256_hex(epub);
  std::string large = [] {
    std::string body(40 * (1 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
    return body;
  }();
  std::map<std::string, std::atomic<int>> hits;
  std::atomic<bool> closing{false};
  // "/gate" answers the book once the gate is open; `at_gate` tells that its request arrived.
  std::atomic<bool> at_gate{false};
  std::atomic<bool> gate_open{false};
  ~BookServer() { closing = true; }

  BookServer() {
    for (const char* p : {"/pub/book/file", "/other/file", "/plain.txt"}) hits[p] = 0;
    http.server.Get("/pub/book/file", [this](const httplib::Request&, httplib::Response& res) {
      ++hits["/pub/book/file"];
      res.set_content(epub, "application/epub+zip");
    });
    http.server.Get("/other/file", [this](const httplib::Request&, httplib::Response& res) {
      ++hits["/other/file"];
      res.set_content(epub, "application/epub+zip");
    });
    http.server.Get("/plain.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++hits["/plain.txt"];
      res.set_content("just text", "text/plain");
    });
    http.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such book", "text/plain");
    });
    http.server.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("broken", "text/plain");
    });
    http.server.Get("/moved",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/pub/book/file"); });
    http.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/book.epub");
    });
    http.server.Get("/empty",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    // Announces 200,000 bytes and hangs up after 50,000.
    http.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(200000, "application/epub+zip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 50000) return false;
                                 std::string block(10000, 'x');
                                 sink.write(block.data(), block.size());
                                 return true;
                               });
    });
    // Sends its headers, then nothing until the test ends.
    http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/epub+zip", [this](std::size_t, std::size_t, httplib::DataSink&) {
        for (int i = 0; i < 100 && !closing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      });
    });
    // Sends two bytes every tenth of a second, far below the low-speed limit, until the test ends.
    http.server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/epub+zip",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 for (int i = 0; i < 600 && !closing; ++i) {
                                   if (!sink.write("PK", 2)) return false;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 }
                                 return false;
                               });
    });
    http.server.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
      at_gate = true;
      while (!gate_open && !closing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content(epub, "application/epub+zip");
    });
    // One megabyte, without and with an announced length.
    http.server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
        std::string block(65536, 'y');
        sink.write(block.data(), block.size());
        if ((*sent += block.size()) >= 1 << 20) sink.done();
        return true;
      });
    });
    http.server.Get("/big-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
    // Past several of the writer's sync steps, ending inside a buffer, in pieces that match
    // neither; bytes that differ by position, so a block written or hashed out of order shows.
    http.server.Get("/large", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(large.size(), "application/epub+zip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::size_t n = std::min<std::size_t>(300001, large.size() - offset);
                                 sink.write(large.data() + offset, n);
                                 return true;
                               });
    });
    http.server.Get("/large-chunked", [this](const httplib::Request&, httplib::Response& res) {
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/epub+zip", [this, sent](std::size_t, httplib::DataSink& sink) {
        std::size_t n = std::min<std::size_t>(300001, large.size() - *sent);
        sink.write(large.data() + *sent, n);
        if ((*sent += n) == large.size()) sink.done();
        return true;
      });
    });
    http.start();
  }
  std::string url(const std::string& path) { return http.url(path); }
};

struct Library {
  TempDir tmp;
  FakePlatform platform{LocalDataOnly{tmp.path() / "data"}};
  AppState state;
  fs::path books() { return *books_dir(platform); }
};

}  // namespace

TEST(DownloadNames, SlugKeyAndFileName) {
  struct Slug {
    std::string url, slug;
  } slugs[] = {
      {"http://h/pub/My%20Book.epub/file", "MyBook"},
      {"http://h/pub/My%20Book.epub/", "MyBook"},
      {"http://h/pub/My%20Book.epub/file/", "file"},
      {"http://h/pub/a/file/file", "a"},
      {"http://h/pub/!!!%2B%2B", "book"},
      {"http://h/" + std::string(50, 'a'), std::string(40, 'a')},
      {"http://h/%ED%95%9C%EA%B8%80%20%EC%B1%85.epub", "한글책"},
      {"http://h/" + std::string(45, '\xea'), "book"},  // invalid UTF-8 only
      {"http://h/x.epub.epub", "x"},
      {"http://h/v1.2_final-cut.epub", "v1.2_final-cut"},
      {"http://h/%ZZ%4", "ZZ4"},
      {"http://h/%FF%FEab", "ab"},
      {"noslash.epub", "noslash"},
      {"http://h/Ⅻ²٣", "Ⅻ²٣"},
  };
  for (const auto& s : slugs) EXPECT_EQ(download_slug(s.url), s.slug) << s.url;
  // Hangul syllables count as letters toward the 40.
  std::string many;
  for (int i = 0; i < 45; ++i) many += "가";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "가";
  EXPECT_EQ(download_slug("http://h/" + many), forty);

  std::string url = "http://h/pub/My%20Book.epub/file";
  std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  EXPECT_EQ(download_key(url, upper), pubcore::text::lower_ascii(upper));
  EXPECT_EQ(download_file_name(url, upper), download_file_name(url, pubcore::text::lower_ascii(upper)));
  EXPECT_EQ(download_file_name(url, upper), "abcdef0123456789-MyBook.epub");
  EXPECT_EQ(download_key(url, "0123456789abcdef"), "0123456789abcdef");
  for (std::optional<std::string> weak : {std::optional<std::string>(), std::optional<std::string>("0123456789abcde"),
                                          std::optional<std::string>("0123456789abcdeg0000")})
    EXPECT_EQ(download_key(url, weak), sha256_hex(url));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  EXPECT_EQ(part_path("/lib/0123-v1.2.epub"), fs::path("/lib/0123-v1.2.part"));
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(error_chain({"outer", {"middle", "inner"}}), "outer: middle: inner");
  EXPECT_EQ(error_chain({"alone", {}}), "alone");
}

TEST(Download, VerifiedDownloadOpensAndIsReused) {
  BookServer srv;
  Library lib;
  std::string url = srv.url("/pub/book/file");
  std::string upper = pubcore::text::lower_ascii(srv.sha);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto answer = open_epub_url(lib.state, lib.platform, url, upper);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json("epub://localhost/"));
  std::string name = srv.sha.substr(0, 16) + "-book.epub";
  fs::path target = lib.books() / name;
  EXPECT_EQ(read_file(target), srv.epub);
  EXPECT_EQ(open_book_path(lib.state), target);
  EXPECT_EQ(folder_names(lib.books()), (std::vector<std::string>{name, name + ".cover", name + ".meta.json"}));
  EXPECT_EQ(srv.hits["/pub/book/file"], 1);

  // The same digest again: the copy is opened without a request, even when it no longer matches.
  set_mtime(target, 1000);
  ASSERT_TRUE(open_epub_url(lib.state, lib.platform, url, srv.sha));
  EXPECT_EQ(srv.hits["/pub/book/file"], 1);
  EXPECT_GT(mtime_of(target), 1000);
  write_file(target, "changed");
  std::string reader_text = pubcore::formats::open_any(target.string()).error();
  EXPECT_EQ(error_of(open_epub_url(lib.state, lib.platform, url, srv.sha)), reader_text);
  EXPECT_EQ(srv.hits["/pub/book/file"], 1);
  // A book that opened once stays when it later fails, listed as unreadable.
  auto listed = list_entries(lib.books(), std::nullopt);
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].file, name);
  EXPECT_FALSE(listed[0].readable);

  // Without a digest every call downloads again, under the URL's digest.
  std::string other = srv.url("/other/file");
  ASSERT_TRUE(open_epub_url(lib.state, lib.platform, other, std::nullopt));
  ASSERT_TRUE(open_epub_url(lib.state, lib.platform, other, std::nullopt));
  EXPECT_EQ(srv.hits["/other/file"], 2);
  EXPECT_TRUE(fs::exists(lib.books() / (sha256_hex(other).substr(0, 16) + "-other.epub")));

  // A redirect is followed.
  TempDir fresh;
  FakePlatform platform2{LocalDataOnly{fresh.path()}};
  ASSERT_TRUE(open_epub_url(lib.state, platform2, srv.url("/moved"), srv.sha));
  EXPECT_EQ(read_file(fresh.path() / "books" / (srv.sha.substr(0, 16) + "-moved.epub")), srv.epub);
}

TEST(Download, FailuresLeaveNothingBehindAndTheOpenBookOpen) {
  BookServer srv;
  Library lib;
  ASSERT_TRUE(open_epub_url(lib.state, lib.platform, srv.url("/pub/book/file"), srv.sha));
  fs::path open = *open_book_path(lib.state);
  std::vector<std::string> before = folder_names(lib.books());

  std::string wrong(64, '0');
  // What the reader says of a file that is not a publication, read from a copy outside the library.
  TempDir elsewhere;
  write_file(elsewhere.path() / "plain.epub", "just text");
  const std::string not_a_book = pubcore::formats::open_any((elsewhere.path() / "plain.epub").string()).error();
  struct Case {
    std::string url;
    std::optional<std::string> sha;
    std::string text;
  } cases[] = {
      {srv.url("/other/file"), wrong, fmt::format("받은 파일 해시가 다르다: {} != {}", srv.sha, wrong)},
      // A digest that cannot name the file still has to match.
      {srv.url("/other/file"), "abc", fmt::format("받은 파일 해시가 다르다: {} != abc", srv.sha)},
      {srv.url("/missing"), std::nullopt, fmt::format("HTTP 404 Not Found for {}", srv.url("/missing"))},
      {srv.url("/boom"), wrong, fmt::format("HTTP 500 Internal Server Error for {}", srv.url("/boom"))},
      {srv.url("/cut"), std::nullopt, "Transferred a partial file"},
      // Whole and as announced, but no publication: neither the file nor a record of it stays.
      {srv.url("/plain.txt"), std::nullopt, not_a_book},
      {srv.url("/plain.txt"), sha256_hex("just text"), not_a_book},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(open_epub_url(lib.state, lib.platform, c.url, c.sha)), c.text) << c.url;
    EXPECT_EQ(folder_names(lib.books()), before) << c.url;
    EXPECT_EQ(open_book_path(lib.state), open) << c.url;
  }

  // Refused connections and other schemes are errors with their causes.
  std::string refused =
      error_of(open_epub_url(lib.state, lib.platform, fmt::format("http://127.0.0.1:{}/x.epub", closed_port()), wrong));
  EXPECT_TRUE(refused.starts_with("Couldn't connect to server: ")) << refused;
  EXPECT_TRUE(refused.ends_with(": Connection refused (os error 111)")) << refused;
  EXPECT_TRUE(error_of(open_epub_url(lib.state, lib.platform, "file:///etc/hostname", wrong))
                  .starts_with("Unsupported protocol"));
  std::string ftp = error_of(open_epub_url(lib.state, lib.platform, srv.url("/to-ftp"), wrong));
  EXPECT_TRUE(ftp.starts_with("Unsupported protocol")) << ftp;
  EXPECT_EQ(folder_names(lib.books()), before);

  // No library folder at all.
  FakePlatform nowhere;
  EXPECT_EQ(error_of(open_epub_url(lib.state, nowhere, srv.url("/pub/book/file"), srv.sha)),
            "앱 데이터 폴더를 못 찾음: unknown path");
}

TEST(Download, BodyIsBoundedByTheCap) {
  BookServer srv;
  TempDir tmp;
  for (std::string path : {"/big-chunked", "/big-length"}) {
    auto client = http();
    ASSERT_TRUE(client);
    fs::path file = tmp.path() / "x.part";
    auto r = fetch_to_file(*client, srv.url(path), file, 100000);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "내려받는 파일이 서재 용량 상한(100000 바이트)을 넘습니다.") << path;
    EXPECT_FALSE(fs::exists(file)) << path;
  }
  // Exactly at the cap is allowed; an empty body is an empty file.
  auto client = http();
  auto exact = fetch_to_file(*client, srv.url("/big-length"), tmp.path() / "exact", 1 << 20);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, sha256_hex(std::string(1 << 20, 'z')));
  auto client2 = http();
  auto empty = fetch_to_file(*client2, srv.url("/empty"), tmp.path() / "empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, sha256_hex(""));
  EXPECT_EQ(fs::file_size(tmp.path() / "empty"), 0u);
  // A file that cannot be created: the file system's text.
  auto client3 = http();
  auto nofolder = fetch_to_file(*client3, srv.url("/pub/book/file"), tmp.path() / "none" / "x.part");
  ASSERT_FALSE(nofolder);
  EXPECT_EQ(nofolder.error(), "No such file or directory");
}

// A body past several sync steps arrives whole with its digest, with or without an announced
// length; cut off by the cap past the first step, it leaves no file.
TEST(Download, LargeBodyArrivesWholeOrNotAtAll) {
  BookServer srv;
  TempDir tmp;
  auto client = http();
  ASSERT_TRUE(client);
  fs::path file = tmp.path() / "large.part";
  for (const char* path : {"/large", "/large-chunked"}) {
    auto whole = fetch_to_file(*client, srv.url(path), file);
    ASSERT_TRUE(whole) << path << ": " << whole.error();
    EXPECT_EQ(*whole, sha256_hex(srv.large)) << path;
    EXPECT_TRUE(read_file(file) == srv.large) << path;
  }
  auto capped = fetch_to_file(*client, srv.url("/large-chunked"), file, 20 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "내려받는 파일이 서재 용량 상한(20971520 바이트)을 넘습니다.");
  EXPECT_FALSE(fs::exists(file));
}

// A body that stops after it has begun, and one that trickles below the low-speed limit: both
// end with the client's own text, and no part file is left. The limit's time is made short; its
// speed is the real one.
TEST(Download, StalledOrTricklingTransferEnds) {
  BookServer srv;
  TempDir tmp;
  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    auto client = http(1);
    ASSERT_TRUE(client);
    fs::path file = tmp.path() / "s.part";
    auto r = fetch_to_file(*client, srv.url(path), file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Timeout was reached");
    EXPECT_FALSE(fs::exists(file));
  }
}

// Through the command handler: a book opens while a download runs; the download, ending after
// that later opening, leaves it open and keeps its own book in the library; a download asked
// after every other opening opens its book.
TEST(Download, OtherBooksOpenWhileADownloadRuns) {
  BookServer srv;
  Library lib;
  const fs::path other = lib.tmp.path() / "other.epub";
  write_file(other, make_epub({.title = "다른 책"}));
  const std::string url = srv.url("/gate");

  AnswerBox download;
  ASSERT_TRUE(handle_command(lib.state, lib.platform, "open_epub_url", {{"url", url}}, download.responder()));
  for (int i = 0; i < 6000 && !srv.at_gate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(srv.at_gate);

  AnswerBox opening;
  ASSERT_TRUE(handle_command(lib.state, lib.platform, "open_epub", {{"path", other.string()}}, opening.responder()));
  auto opened = opening.get();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(download.count(), 0U);
  EXPECT_EQ(open_book_path(lib.state), other);

  srv.gate_open = true;
  auto late = download.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kOpenedMeanwhile);
  EXPECT_EQ(open_book_path(lib.state), other);
  const fs::path kept = lib.books() / download_file_name(url, std::nullopt);
  EXPECT_EQ(read_file(kept), srv.epub);

  AnswerBox again;
  ASSERT_TRUE(handle_command(lib.state, lib.platform, "open_epub_url", {{"url", url}}, again.responder()));
  auto answer = again.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(open_book_path(lib.state), kept);
}

TEST(PruneCache, NewestKeptRestDeletedWithSidecars) {
  TempDir tmp;
  fs::path dir = tmp.path();
  constexpr std::uint64_t MiB = 1 << 20;
  struct File {
    std::string name;
    std::uint64_t size;
    std::int64_t mtime;
    bool survives;
  } files[] = {
      {"new.epub", 500 * MiB, 5000, true},   // total 500 MiB
      {"a.epub", 1024 * MiB, 4000, true},    // 1524
      {"b.epub", 400 * MiB, 3000, true},     // 1924
      {"edge.epub", 124 * MiB, 2500, true},  // 2048: exactly the cap stays
      {"c.epub", 1, 2000, false},            // past the cap
      {"open.epub", 100 * MiB, 1500, true},  // the open book
      {"d.part", 1, 1000, false},            // leftovers count and go too
      {"kept.epub", 1024 * MiB, 500, true},  // the book being opened
      {"e.epub", 10 * MiB, 100, false},
  };
  for (const auto& f : files) {
    write_file(dir / f.name, "");
    fs::resize_file(dir / f.name, f.size);  // sparse
    set_mtime(dir / f.name, f.mtime);
    for (const char* suffix : {".meta.json", ".cover", ".annots.json"}) write_file(dir / (f.name + suffix), "s");
  }
  // Sidecars never count, however large and new.
  write_file(dir / "b.epub.cover", "");
  fs::resize_file(dir / "b.epub.cover", 4096 * MiB);
  set_mtime(dir / "b.epub.cover", 9000);
  fs::create_directory(dir / "folder.epub");
  set_mtime(dir / "folder.epub", 9000);

  prune_cache(dir, dir / "kept.epub", dir / "open.epub");
  for (const auto& f : files) {
    EXPECT_EQ(fs::exists(dir / f.name), f.survives) << f.name;
    for (const char* suffix : {".meta.json", ".cover", ".annots.json"})
      EXPECT_EQ(fs::exists(dir / (f.name + suffix)), f.survives) << f.name << suffix;
  }
  EXPECT_TRUE(fs::exists(dir / "folder.epub"));

  // The book being opened stays even when it alone exceeds the cap; everything else goes.
  TempDir tmp2;
  write_file(tmp2.path() / "huge.epub", "");
  fs::resize_file(tmp2.path() / "huge.epub", 3000 * MiB);
  write_file(tmp2.path() / "small.epub", "x");
  set_mtime(tmp2.path() / "small.epub", 1);
  prune_cache(tmp2.path(), tmp2.path() / "huge.epub");
  EXPECT_TRUE(fs::exists(tmp2.path() / "huge.epub"));
  EXPECT_FALSE(fs::exists(tmp2.path() / "small.epub"));

  // A folder that cannot be listed is left alone.
  prune_cache(tmp.path() / "missing", tmp.path() / "x");
}
