// The EPUB package reader: container, table of encoded entries, package document, cover, table
// of contents, reading order and resources, turned into an open book. Lenient past the package
// document: missing or malformed parts degrade, they never stop the book from opening.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pubcore/codec.hpp"
#include "pubcore/epub.hpp"
#include "pubcore/text.hpp"

namespace pubcore::epub {

namespace {

constexpr const char* kEpubProfile = "https://readium.org/webpub-manifest/profiles/epub";
constexpr const char* kNcxType = "application/x-dtbncx+xml";

// The view borrows the buffer, so the bytes must outlive every use of it.
std::string_view as_text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Compares whole tokens, so "nav" is not found inside "navigation". A missing attribute arrives as
// nullptr and holds no token.
bool has_token(const std::string* list, std::string_view token) {
  if (list == nullptr) return false;
  std::string_view s = *list;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t len = text::unicode_space_at(s, i)) {
      i += len;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && text::unicode_space_at(s, j) == 0) ++j;
    if (s.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// Elements are matched by local name over the whole document, document element included.
std::vector<const xml::Node*> all_elements(const xml::Document& doc, std::string_view local) {
  std::vector<const xml::Node*> out;
  if (!doc.root) return out;
  // find_descendants leaves out the node it starts from, so the document element is tested
  // separately, and first to keep document order.
  if (doc.root->is_element(local)) out.push_back(doc.root.get());
  for (const xml::Node* n : doc.root->find_descendants(local)) out.push_back(n);
  return out;
}

const xml::Node* first_element(const xml::Document& doc, std::string_view local) {
  if (!doc.root) return nullptr;
  if (doc.root->is_element(local)) return doc.root.get();
  return doc.root->find_descendant(local);
}

// The text of the element's first child when that child is text; nothing otherwise.
std::optional<std::string> first_text(const xml::Document& doc, std::string_view local) {
  const xml::Node* el = first_element(doc, local);
  if (el == nullptr || el->children.empty() || el->children.front()->kind != xml::Node::Kind::Text) return std::nullopt;
  // Text made only of white space comes back as an empty string, not as nothing, so a caller's
  // value_or default does not replace it.
  return std::string(text::trim_unicode_space(el->children.front()->text));
}

struct ManifestItem {
  std::string id;
  std::string href;  // joined with the package folder, not decoded
  std::string type;
};

// The package's manifest, kept in document order so that resources come out the same every run.
class ManifestTable {
 public:
  // A repeated id replaces the earlier href and type but keeps the earlier place in the order, so
  // each id has one item. The index stores positions rather than pointers because the vector moves
  // its items as it grows.
  void put(std::string id, std::string href, std::string type) {
    auto it = index_.find(id);
    if (it != index_.end()) {
      items_[it->second].href = std::move(href);
      items_[it->second].type = std::move(type);
      return;
    }
    index_.emplace(id, items_.size());
    items_.push_back({std::move(id), std::move(href), std::move(type)});
  }
  // The pointer stays good only until the next put, which may move the items. parse_archive
  // therefore fills the table completely before it looks anything up.
  const ManifestItem* by_id(std::string_view id) const {
    auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &items_[it->second];
  }
  const ManifestItem* by_href(std::string_view href) const {
    for (const auto& item : items_)
      if (item.href == href) return &item;
    return nullptr;
  }
  const ManifestItem* by_type(std::string_view type) const {
    for (const auto& item : items_)
      if (media_type_essence(item.type) == type) return &item;
    return nullptr;
  }
  const std::vector<ManifestItem>& items() const { return items_; }

 private:
  std::vector<ManifestItem> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Tries the sources in turn: the item marked cover-image, the cover meta element, then the ids
// "cover-image" and "cover". The media type is not looked at here; the caller does that with the
// one item returned.
const ManifestItem* find_cover(const xml::Document& doc, const ManifestTable& table, std::string_view folder) {
  for (const xml::Node* item : all_elements(doc, "item")) {
    if (!has_token(item->attr("properties"), "cover-image")) continue;
    if (const std::string* id = item->attr("id"))
      if (const ManifestItem* found = table.by_id(*id)) return found;
    // Reached when that item has no id or its id is not in the table; the search then moves on to
    // the meta elements.
    break;  // only the first cover-image item counts
  }
  for (const xml::Node* meta : all_elements(doc, "meta")) {
    const std::string* name = meta->attr("name");
    if (name == nullptr || *name != "cover") continue;
    if (const std::string* content = meta->attr("content")) {
      if (const ManifestItem* found = table.by_id(*content)) return found;
      // The content may be a path instead of an id. It is joined with the package folder just as
      // the manifest hrefs were, so the two strings can be compared.
      if (const ManifestItem* found = table.by_href(join_normalize(folder, *content))) return found;
    }
    break;
  }
  if (const ManifestItem* found = table.by_id("cover-image")) return found;
  return table.by_id("cover");
}

// An unusable table of contents is no table; one past the entry cap stops the book.
Result<std::optional<json>> read_toc(zip::Archive& archive, const xml::Document& doc, const ManifestTable& table,
                                     const std::optional<std::string>& nav_path) {
  if (nav_path) {
    if (auto bytes = read_struct(archive, zip_entry_path(*nav_path))) {
      auto toc = parse_nav_toc(as_text(*bytes), dir_of(*nav_path));
      // Three outcomes: an error is passed up, a table found is returned, and an empty optional
      // falls through to the NCX.
      if (!toc || *toc) return toc;
    }
  }
  const ManifestItem* ncx = nullptr;
  if (const xml::Node* spine = first_element(doc, "spine"))
    if (const std::string* toc_id = spine->attr("toc")) ncx = table.by_id(*toc_id);
  // Also covers a spine whose toc attribute names an id the manifest does not have, since by_id
  // then gives nullptr.
  if (ncx == nullptr) ncx = table.by_type(kNcxType);
  if (ncx == nullptr) return std::nullopt;
  auto bytes = read_struct(archive, zip_entry_path(ncx->href));
  if (!bytes) return std::nullopt;
  return parse_ncx(as_text(*bytes), dir_of(ncx->href));
}

json link(const ManifestItem& item, const std::optional<std::string>& cover_href) {
  json l = json{{"href", item.href}, {"type", item.type}};
  // The cover is recognised by href, not id, so two manifest items with the same href both get the
  // mark.
  if (cover_href && item.href == *cover_href) l["rel"] = "cover";
  return l;
}

}  // namespace

std::optional<std::string> spine_reading_progression(const xml::Document& package_document) {
  const xml::Node* spine = first_element(package_document, "spine");
  if (spine == nullptr) return std::nullopt;
  const std::string* dir = spine->attr("page-progression-direction");
  // Any other value, or none, gives nothing, and the caller then leaves readingProgression unset.
  if (dir && (*dir == "ltr" || *dir == "rtl")) return *dir;
  return std::nullopt;
}

Result<Book> parse(const std::string& path) {
  // Opened once by hand first so that a missing or unreadable file is told apart from a file that
  // is not a zip archive.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open '" + path + "': " + std::strerror(errno));
  ::close(fd);
  auto archive = zip::Archive::open(path);
  if (!archive) return fail("not a zip: " + archive.error());
  return parse_archive(*archive, path);
}

// Works in a fixed order: the container names the package document, the encryption table is read
// before that document, and the manifest table is filled before the cover, table of contents and
// spine look up ids in it. A failure in the container or package document is returned as an error.
Result<Book> parse_archive(zip::Archive& archive, const std::string& path) {
  auto container_bytes = read_entry(archive, "META-INF/container.xml");
  if (!container_bytes) return fail(container_bytes.error());
  auto container = xml::parse(as_text(*container_bytes));
  if (!container) return fail(container.error());
  const xml::Node* rootfile = first_element(*container, "rootfile");
  const std::string* full_path = rootfile ? rootfile->attr("full-path") : nullptr;
  if (full_path == nullptr) return fail("no rootfile in container.xml");
  const std::string package_path = *full_path;
  const std::string folder = dir_of(package_path);

  Book book{Source::Zip(path), json::object(), {}, {}, {}, {}};
  // A missing table, or one that is not valid UTF-8, leaves book.encrypted empty and the book
  // still opens.
  if (auto enc = read_entry(archive, "META-INF/encryption.xml"); enc && text::is_valid_utf8(as_text(*enc))) {
    for (auto& [entry, algorithm] : codec::protection_entries(as_text(*enc))) book.encrypted.emplace(entry, algorithm);
  }
  // Must come before the package document is read, since its bytes would otherwise go to the XML
  // parser still encoded and fail with a misleading error.
  if (book.encrypted.contains(package_path)) return fail("패키지 문서가 암호화되어 있어 풀 수 없음: " + package_path);

  auto package_bytes = read_struct(archive, package_path);
  if (!package_bytes) return fail(package_bytes.error());
  auto package = xml::parse(as_text(*package_bytes));
  // Swapping with an empty temporary gives the buffer's memory back at once; clear() would keep
  // the capacity.
  Bytes().swap(*package_bytes);  // the tree is all that is needed from here on
  if (!package) return fail(package.error());
  const xml::Document& doc = *package;

  // The default applies when the element is absent or does not begin with text.
  const std::string title = first_text(doc, "title").value_or("Untitled");
  const std::string language = first_text(doc, "language").value_or("en");
  const std::string identifier = first_text(doc, "identifier").value_or("");
  const std::optional<std::string> creator = first_text(doc, "creator");

  ManifestTable table;
  std::optional<std::string> nav_path;
  for (const xml::Node* item : all_elements(doc, "item")) {
    // Counts distinct ids, since a repeated id does not grow the table. Once the table is full,
    // the next item element stops the book, even one that would be skipped or would only replace
    // an entry.
    if (table.items().size() == kMaxItems) return fail(too_many("매니페스트 항목"));
    const std::string* id = item->attr("id");
    const std::string* href = item->attr("href");
    const std::string* type = item->attr("media-type");
    // An item lacking any of the three attributes never enters the table, so an itemref pointing
    // to it is skipped as well.
    if (!id || !href || !type) continue;
    std::string joined = join_normalize(folder, *href);
    // The last item marked nav wins. The path is copied here because the next line moves it away.
    if (has_token(item->attr("properties"), "nav")) nav_path = joined;
    table.put(*id, std::move(joined), normal_media_type(*type));
  }

  std::optional<std::string> cover_href;
  // A cover item that is not an image, such as an XHTML cover page, leaves the book without a
  // cover link.
  if (const ManifestItem* cover = find_cover(doc, table, folder);
      cover && media_type_essence(cover->type).starts_with("image/"))
    cover_href = cover->href;

  auto toc = read_toc(archive, doc, table, nav_path);
  if (!toc) return fail(toc.error());

  json reading_order = json::array();
  std::unordered_set<std::string> spine_set;
  for (const xml::Node* itemref : all_elements(doc, "itemref")) {
    const std::string* idref = itemref->attr("idref");
    if (idref == nullptr) continue;
    const ManifestItem* item = table.by_id(*idref);
    if (item == nullptr) continue;
    // The manifest cap does not bound this list, because many itemrefs may name one item and each
    // adds a link, so it is checked again here.
    if (reading_order.size() == kMaxItems) return fail(too_many("readingOrder 항목"));
    reading_order.push_back(link(*item, cover_href));
    // Keyed by href, so a second manifest item for a file already in the reading order is kept out
    // of resources too.
    spine_set.insert(item->href);
  }

  json resources = json::array();
  for (const ManifestItem& item : table.items())
    if (!spine_set.contains(item.href)) resources.push_back(link(item, cover_href));

  // Has to run before the manifest is built, because that call moves reading_order away.
  book.positions = synth_positions(reading_order, zip_sizes(archive));
  book.manifest = manifest_json(title, language, identifier, kEpubProfile, std::move(reading_order),
                                std::move(resources), std::move(*toc));
  // Added after manifest_json, whose result replaces the whole manifest; set earlier, it would be
  // lost.
  if (auto direction = spine_reading_progression(doc)) book.manifest["metadata"]["readingProgression"] = *direction;
  if (creator && !creator->empty()) book.manifest["metadata"]["author"] = *creator;
  return book;
}

}  // namespace pubcore::epub
