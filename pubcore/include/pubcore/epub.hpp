// The open book and everything the format readers share: the book record, resource reading by
// link, the zip entry reader, paths and media types, the EPUB package reader, its tables of
// contents, and the publication manifest with its position list.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pubcore/result.hpp"
#include "pubcore/text.hpp"
#include "pubcore/xml.hpp"
#include "pubcore/zip.hpp"

namespace pubcore::epub {

using json = nlohmann::json;

// Where a book's bytes come from. The path is kept exactly as the reader was given it.
struct ZipSource {
  std::string path;
};
struct FileSource {
  std::string path;
};
struct Source {
  std::variant<ZipSource, FileSource> value;
  const std::string& path() const {
    return std::visit([](const auto& s) -> const std::string& { return s.path; }, value);
  }
  bool is_zip() const { return std::holds_alternative<ZipSource>(value); }
  static Source Zip(std::string p) { return Source{ZipSource{std::move(p)}}; }
  static Source File(std::string p) { return Source{FileSource{std::move(p)}}; }
};

// The position list as plain records: one run of positions per reading-order item, holding the
// item's "href" and "type" already written as the JSON they are served as, and how many
// positions the item has. Every position follows from its run (its number, its progressions),
// so a list of a hundred thousand positions costs a few bytes per reading-order item; its JSON
// text {"positions": [...], "total": N} is written only when it is asked for.
struct PositionRun {
  std::string href;  // JSON text: the item's "href" whatever JSON it is, or null
  std::string type;  // JSON text, the same for "type"
  std::uint64_t count = 1;
};
struct PositionList {
  std::vector<PositionRun> runs;
  std::uint64_t total = 0;  // the sum of the runs' counts
  // Compact, keys in byte-wise order, numbers as every other JSON the core writes.
  std::string json_text() const;
};

// One opened publication. Built complete by one reader, never changed afterwards, holds no
// handle: every read goes back to the file.
struct Book {
  Source source;
  json manifest;  // object
  PositionList positions;
  std::unordered_map<std::string, Bytes> generated;        // entry path -> bytes
  std::unordered_map<std::string, std::string> encrypted;  // entry path -> algorithm identifier
  // Reading-order entries the reader left out (not in the book, or not of the kind its format
  // reads there), one line each, for the log of whoever opens the book.
  std::vector<std::string> dropped;
};

// --- bounds that no honest publication reaches; past them a reader fails with an error text ---
// Largest document read whole to be parsed: package, navigation, NCX, ncc, SMIL and DTBook
// documents, JSON manifests.
inline constexpr std::uint64_t kMaxStructSize = 32ull << 20;
// Most reading-order items, manifest items, or table-of-contents entries in one publication.
inline constexpr std::size_t kMaxItems = 100000;
// "{what} 개수가 100000개를 넘음"
std::string too_many(std::string_view what);

// --- resource reading ---
Result<Bytes> read_resource(const Book& book, std::string_view href);
Result<Bytes> read_entry(zip::Archive& archive, std::string_view name);
// read_entry for a document that is parsed whole: refused, before anything is inflated, when its
// size passes kMaxStructSize (the zip reader never produces more than the recorded size).
Result<Bytes> read_struct(zip::Archive& archive, std::string_view name);

// --- paths, media types, links ---
std::string zip_entry_path(std::string_view href);
std::string join_normalize(std::string_view base, std::string_view rel);
std::string dir_of(std::string_view path);
// A book resource's media type (`type_of_extension`) by its name's extension (a name without a dot is taken whole).
std::string_view mime_for(std::string_view name);
// The one rule by which a declared media type is read wherever it decides how a resource is
// treated: Unicode white space around it and before its parameters removed, type and subtype in
// ASCII lower case, parameters kept as written (" Application/XHTML+xml " is
// "application/xhtml+xml").
std::string normal_media_type(std::string_view type);
// The type and subtype alone, read by the same rule ("audio/ogg" for "Audio/Ogg; codecs=opus").
std::string media_type_essence(std::string_view type);
// Whether a book address, as the page resolves it against the manifest's own URL, stays in the
// publication: a relative path whose first segment names no scheme, the way a URL parser reads
// it (tab and line breaks removed, spaces and control characters at either end cut).
bool is_inside_publication(std::string_view href);
// The cover's href and type, or nothing.
std::optional<std::pair<std::string, std::string>> cover_link(const json& manifest);
std::string node_text(const xml::Node& node);

// --- EPUB package reader ---
Result<Book> parse(const std::string& path);
// Reads from an archive already opened by the caller (format recognition shares its archive).
Result<Book> parse_archive(zip::Archive& archive, const std::string& path);
std::optional<std::string> spine_reading_progression(const xml::Document& package_document);

// --- tables of contents ---
// Nothing when the document gives no usable table; an error text past kMaxItems entries.
Result<std::optional<json>> parse_nav_toc(std::string_view text, std::string_view base);
Result<std::optional<json>> parse_ncx(std::string_view text, std::string_view base);

// --- manifest and position list ---
json manifest_json(std::string title, std::string language, std::string identifier, std::string profile,
                   json reading_order, json resources, std::optional<json> toc);
// Size of an entry path in bytes; 0 when unknown.
using SizeOf = std::function<std::uint64_t(const std::string& path)>;
PositionList synth_positions(const json& reading_order, const SizeOf& size_of);
SizeOf zip_sizes(const zip::Archive& archive);
// The book as it is served: every reading-order and resource entry whose address (or an
// alternate's or child's) leads out of the publication is dropped with a line in `dropped`, with
// its position run; every media type of those lists is written by the one rule. A book left with
// no reading order fails with an error text.
Result<Book> kept_inside_publication(Book book);
SizeOf generated_lengths(const std::unordered_map<std::string, Bytes>& generated);

}  // namespace pubcore::epub
