// DAISY talking books. DAISY 2.02: the navigation control document's headings lead through
// SMIL files to text documents and audio. DAISY 3: the package document lists DTBook text
// (converted to XHTML at opening and kept in memory) or, without text, SMIL files naming audio.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "formats_internal.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/text.hpp"

namespace pubcore::formats {

namespace {

// Builds an open book out of a DAISY archive, with daisy202 and daisy3 as the two entry points for
// the two generations of the format. Both gather link paths from the navigation or package
// document, follow SMIL files through smil_targets, and end in a manifest plus a book that reads
// from the zip. Text wins over audio: an audiobook manifest is made only when no text document is
// left to show. Paths are carried in link form, percent-encoding included, and are decoded only at
// archive lookups and for the keys of generated documents. SMIL text passes through a small cache
// owned by the call that opens the book.
constexpr const char* kEpubProfile = "https://readium.org/webpub-manifest/profiles/epub";
constexpr const char* kAudiobookProfile = "https://readium.org/webpub-manifest/profiles/audiobook";

// All converted DTBook documents of one book together; each is already within the structural cap.
constexpr std::uint64_t kMaxConverted = 256ull << 20;

// When eight files are held, the next new one empties the whole cache and is then stored alone;
// there is no eviction of single entries.
constexpr std::size_t kSmilCacheFiles = 8;

std::string bytes_to_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Entry names inside a package are written percent-encoded the way every other link is; the
// archive holds the decoded names.
// Every document read this way is parsed whole, so it is held to the structural size cap.
Result<Bytes> read_linked_entry(zip::Archive& archive, const std::string& link_path) {
  // The link is tried as written first, so an entry whose real name contains a percent sign is
  // still found. If the decoded name fails too, the error of the first attempt is the one
  // returned.
  auto direct = epub::read_struct(archive, link_path);
  if (direct) return direct;
  std::string decoded = epub::zip_entry_path(link_path);
  if (decoded == link_path) return direct;
  auto again = epub::read_struct(archive, decoded);
  return again ? again : direct;
}

// Visits every element below `node` in document order, parent before children, but not `node`
// itself. Callers that also care about the root have to test it separately, as daisy202 and
// smil_targets do.
void walk(const xml::Node& node, const std::function<void(const xml::Node&)>& visit) {
  for (const auto& child : node.children) {
    if (!child->is_element()) continue;
    visit(*child);
    walk(*child, visit);
  }
}

// The first element (the node itself included) that satisfies `pred`, document order.
const xml::Node* find_first(const xml::Node& node, const std::function<bool(const xml::Node&)>& pred) {
  if (node.is_element() && pred(node)) return &node;
  for (const auto& child : node.children) {
    if (!child->is_element()) continue;
    if (const auto* hit = find_first(*child, pred)) return hit;
  }
  return nullptr;
}

// Splits at the first '#', which is not kept in either half: "a.smil#s1" gives "a.smil" and "s1".
// "a.smil#" gives a fragment that is present but empty, which is not the same as having none.
std::pair<std::string, std::optional<std::string>> split_fragment(const std::string& href) {
  auto hash = href.find('#');
  if (hash == std::string::npos) return {href, std::nullopt};
  return {href.substr(0, hash), href.substr(hash + 1)};
}

using SmilCache = std::map<std::string, std::string>;

// The returned pointer refers to a string inside `cache`, and a later call may clear the cache, so
// use the text before asking for another file. Null means the file could not be read; failures are
// not cached, so the next request tries the archive again.
const std::string* smil_text(zip::Archive& archive, SmilCache& cache, const std::string& path) {
  if (auto it = cache.find(path); it != cache.end()) return &it->second;
  auto bytes = read_linked_entry(archive, path);
  if (!bytes) return nullptr;
  // Headings walk the SMIL files in order, so keeping the last few saves nearly every repeated
  // read; keeping all would let a book hold any number of large files at once.
  if (cache.size() >= kSmilCacheFiles) cache.clear();
  return &cache.emplace(path, bytes_to_text(*bytes)).first->second;
}

// Makes the same two lookups as read_linked_entry, literal name and then decoded name, so a file
// that can be read by its link is not dropped as absent.
bool held(zip::Archive& archive, const std::string& link_path) {
  return archive.find(link_path) != nullptr || archive.find(epub::zip_entry_path(link_path)) != nullptr;
}

bool is_audio(std::string_view type) { return epub::media_type_essence(type).starts_with("audio/"); }
bool is_text_document(std::string_view type) {
  const std::string essence = epub::media_type_essence(type);
  return essence == "text/html" || essence == "application/xhtml+xml";
}

// The reading-order entries the book holds whose media type `readable` takes; the others go,
// each with a line in `dropped`. One audio clip naming a file the book lacks would otherwise put
// an entry of no known type into an audio reading order, and the book would be read as text.
std::vector<std::string> keep_held(zip::Archive& archive, const std::vector<std::string>& paths,
                                   bool (*readable)(std::string_view), std::vector<std::string>& dropped) {
  // Order is preserved, since the result becomes the reading order. Absence is tested before type,
  // so a missing file of an unreadable kind gets one line, the one about being missing.
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    const std::string_view type = epub::mime_for(p);
    if (!held(archive, p)) dropped.push_back("readingOrder에서 뺌 (책에 없는 파일): " + p);
    else if (!readable(type))
      dropped.push_back("readingOrder에서 뺌 (읽을 수 없는 종류 " + std::string(type) + "): " + p);
    else kept.push_back(p);
  }
  return kept;
}

// The DTBook's own folder keeps the converted document, so its relative links still resolve.
std::string converted_path(std::string path) {
  while (path.size() >= 4 && path.compare(path.size() - 4, 4, ".xml") == 0) path.resize(path.size() - 4);
  // The loop removes repeated endings too: "text.xml" and "text.xml.xml" both become
  // "text.converted.xhtml". The comparison is case-sensitive, so "TEXT.XML" becomes
  // "TEXT.XML.converted.xhtml".
  return path + ".converted.xhtml";
}

}  // namespace

// Returns the text link a SMIL position leads to, and the audio files the SMIL names. `fragment`
// narrows only the text search; the audio list covers the whole file. Links are resolved against
// `smil_dir`. SMIL that does not parse yields no target and no audio rather than an error, so
// callers carry on with their other files.
std::pair<std::optional<std::string>, std::vector<std::string>> smil_targets(std::string_view smil_text,
                                                                             std::string_view smil_dir,
                                                                             std::optional<std::string_view> fragment) {
  std::pair<std::optional<std::string>, std::vector<std::string>> out;
  auto doc = xml::parse(smil_text);
  if (!doc || !doc->root) return out;
  const xml::Node& root = *doc->root;

  // An id that is not found leaves the scope at the root, so the first text element of the file is
  // used. An id that is found but holds no text element gives no target, because the search does
  // not widen again.
  const xml::Node* scope = &root;
  if (fragment) {
    const auto* hit = find_first(root, [&](const xml::Node& n) {
      const std::string* id = n.attr("id");
      return id && *id == *fragment;
    });
    if (hit) scope = hit;
  }
  // find_first tests the scope itself as well, so a fragment naming the text element directly also
  // works.
  if (const auto* text = find_first(*scope, [](const xml::Node& n) { return n.local == "text"; })) {
    if (const std::string* src = text->attr("src")) {
      // The fragment is taken off before the path is joined and put back afterwards, so that only
      // the file part is treated as a path.
      auto [file, frag] = split_fragment(*src);
      std::string target = epub::join_normalize(smil_dir, file);
      if (frag) target += "#" + *frag;
      out.first = std::move(target);
    }
  }
  // A file cut into many clips appears here once per clip; the callers remove repeats with
  // push_unique.
  walk(root, [&](const xml::Node& n) {
    if (n.local != "audio") return;
    if (const std::string* src = n.attr("src")) out.second.push_back(epub::join_normalize(smil_dir, *src));
  });
  // walk leaves the root out, so an audio root is added here, at the front because it precedes its
  // descendants in document order.
  if (root.local == "audio") {
    if (const std::string* src = root.attr("src"))
      out.second.insert(out.second.begin(), epub::join_normalize(smil_dir, *src));
  }
  return out;
}

// Each heading of the navigation document is followed through its SMIL file to a text target and
// audio files. Contents entries, text documents and audio are collected side by side, then
// filtered by what the archive holds, and only then is it decided whether the book is text or
// audio.
Result<epub::Book> daisy202(zip::Archive& archive, const std::string& path, const std::string& ncc_name) {
  auto ncc_bytes = epub::read_struct(archive, ncc_name);
  if (!ncc_bytes) return fail(ncc_bytes.error());
  auto ncc = xml::parse({reinterpret_cast<const char*>(ncc_bytes->data()), ncc_bytes->size()});
  if (!ncc) return fail("ncc.html 파싱 실패: " + ncc.error());
  const std::string ncc_dir = epub::dir_of(ncc_name);

  std::string title = "DAISY";
  if (const auto* t = find_first(*ncc->root, [](const xml::Node& n) { return n.local == "title"; })) {
    title = epub::node_text(*t);
  }

  SmilCache cache;
  json toc = json::array();
  std::vector<std::string> text_docs;
  std::vector<std::string> audio;
  bool too_many_headings = false;
  // A heading without a link, or whose SMIL cannot be read, is passed over and the rest of the
  // book still opens. Contents entries form one flat list in document order, whatever the heading
  // level.
  auto visit_heading = [&](const xml::Node& h) {
    if (too_many_headings) return;
    static const char* kHeadings[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    bool is_heading = false;
    for (const char* name : kHeadings) is_heading = is_heading || h.local == name;
    if (!is_heading) return;
    const auto* a = h.find_descendant("a");
    if (!a) return;
    std::string label = epub::node_text(*a);
    const std::string* href = a->attr("href");
    if (!href) return;
    auto [file, fragment] = split_fragment(*href);
    std::string smil_path = epub::join_normalize(ncc_dir, file);
    const std::string* text = smil_text(archive, cache, smil_path);
    if (!text) return;
    auto [target, smil_audio] = smil_targets(*text, epub::dir_of(smil_path),
                                             fragment ? std::optional<std::string_view>(*fragment) : std::nullopt);
    // Audio is gathered even when the heading has no text target, since an audio-only book relies
    // on this list alone.
    for (const auto& a_path : smil_audio) push_unique(audio, a_path);
    if (target) {
      // Several headings may point into one document: "c.html#a" and "c.html#b" make two contents
      // entries but a single reading-order entry, "c.html".
      push_unique(text_docs, split_fragment(*target).first);
      toc.push_back(json{{"href", *target}, {"title", label}});
    }
    // walk cannot be stopped midway, so the flag turns the remaining visits into no-ops and the
    // failure is reported after the walk. Exactly kMaxItems entries are still accepted.
    too_many_headings = toc.size() > epub::kMaxItems || audio.size() > epub::kMaxItems;
  };
  if (ncc->root->is_element()) visit_heading(*ncc->root);
  walk(*ncc->root, visit_heading);
  if (too_many_headings) return fail(epub::too_many(toc.size() > epub::kMaxItems ? "목차 항목" : "readingOrder 항목"));

  std::vector<std::string> dropped;
  text_docs = keep_held(archive, text_docs, is_text_document, dropped);
  audio = keep_held(archive, audio, is_audio, dropped);
  if (!text_docs.empty()) {
    // Contents entries follow their documents out.
    json kept_toc = json::array();
    // Both sides of this comparison went through split_fragment and are in the same link form, so
    // plain string equality is enough.
    for (auto& entry : toc) {
      const std::string file = split_fragment(entry["href"].get<std::string>()).first;
      if (std::find(text_docs.begin(), text_docs.end(), file) != text_docs.end()) kept_toc.push_back(std::move(entry));
    }
    toc = std::move(kept_toc);
    json reading_order = json::array();
    for (const auto& d : text_docs) reading_order.push_back(json{{"href", d}, {"type", "application/xhtml+xml"}});
    // Positions have to be computed before the manifest is built, because the next call moves
    // `reading_order` away.
    epub::PositionList positions = epub::synth_positions(reading_order, epub::zip_sizes(archive));
    json manifest =
        epub::manifest_json(title, "und", path, kEpubProfile, std::move(reading_order), json::array(), std::move(toc));
    return epub::Book{epub::Source::Zip(path), std::move(manifest), std::move(positions), {}, {}, std::move(dropped)};
  }
  if (!audio.empty()) {
    json manifest = epub::manifest_json(title, "und", path, kAudiobookProfile, audio_reading_order(audio),
                                        json::array(), std::nullopt);
    return epub::Book{epub::Source::Zip(path), std::move(manifest), {}, {}, {}, std::move(dropped)};
  }
  return fail("DAISY 2.02: smil에서 텍스트/오디오 못 찾음");
}

// Rewrites contents links so they lead to converted documents, at every nesting depth. With
// "book.xml" converted, an entry "a.smil#s1" whose SMIL text is "book.xml#p1" becomes
// "book.converted.xhtml#p1": the fragment comes from the SMIL, not from the entry. A link straight
// to a DTBook keeps its own fragment. Whatever cannot be resolved keeps its old href, and a `toc`
// that is not an array is returned unchanged.
json remap_daisy3_toc(const json& toc, zip::Archive& archive, SmilCache& cache,
                      const std::map<std::string, std::string>& converted) {
  if (!toc.is_array()) return toc;
  json out = json::array();
  for (const auto& item : toc) {
    json copy = item;
    if (copy.is_object()) {
      auto href = copy.find("href");
      if (href != copy.end() && href->is_string()) {
        auto [file, fragment] = split_fragment(href->get<std::string>());
        if (file.size() >= 5 && text::iends_with_ascii(file, ".smil")) {
          if (const std::string* text = smil_text(archive, cache, file)) {
            auto target = smil_targets(*text, epub::dir_of(file),
                                       fragment ? std::optional<std::string_view>(*fragment) : std::nullopt)
                              .first;
            if (target) {
              auto [tfile, tfrag] = split_fragment(*target);
              if (auto hit = converted.find(tfile); hit != converted.end()) {
                *href = tfrag ? hit->second + "#" + *tfrag : hit->second;
              }
            }
          }
        } else if (auto hit = converted.find(file); hit != converted.end()) {
          *href = fragment ? hit->second + "#" + *fragment : hit->second;
        }
      }
      if (auto children = copy.find("children"); children != copy.end()) {
        *children = remap_daisy3_toc(json(*children), archive, cache, converted);
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// The package's first title element's text, trimmed; "DAISY" when it has none.
std::string daisy3_title(const xml::Node& root) {
  // The case-insensitive match accepts both "title" and "Title". A title whose first child is not
  // text, such as a comment, counts as absent and gives "DAISY", while one made only of blanks
  // gives an empty string.
  const auto* title_el = find_first(root, [](const xml::Node& n) { return text::iequals_ascii(n.local, "title"); });
  if (!title_el || title_el->children.empty() || title_el->children.front()->kind != xml::Node::Kind::Text)
    return "DAISY";
  const std::string& t = title_el->children.front()->text;
  auto first = t.find_first_not_of(" \t\r\n\f\v");
  auto last = t.find_last_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
}

// A DAISY 3 book with text: each DTBook converted to XHTML and kept with the book, the contents
// (NCX) led to the converted documents.
Result<epub::Book> daisy3_text_book(zip::Archive& archive, const std::string& path, const std::string& title,
                                    const std::vector<std::string>& dtbooks,
                                    const std::optional<std::string>& ncx_path) {
  // Two maps with different keys: `generated` holds content under the decoded name, while
  // `conversion` maps the DTBook's link path to the new link path, because remap_daisy3_toc looks
  // targets up in link form.
  std::unordered_map<std::string, Bytes> generated;
  std::map<std::string, std::string> conversion;
  json reading_order = json::array();
  std::uint64_t converted_total = 0;
  for (const auto& dtbook : dtbooks) {
    auto bytes = read_linked_entry(archive, dtbook);
    // A DTBook that cannot be read or converted fails the whole book, so no text goes missing
    // silently.
    if (!bytes) return fail(bytes.error());
    auto xhtml = dtbook_to_xhtml({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, title);
    if (!xhtml) return fail(xhtml.error());
    // The converted documents stay in memory with the book.
    converted_total += xhtml->size();
    // The sum is checked after each conversion and before the result is stored, so `generated`
    // holds at most 268,435,456 bytes.
    if (converted_total > kMaxConverted)
      return fail("DAISY 3: 변환된 문서가 너무 큼 (최대 " + std::to_string(kMaxConverted) + "바이트)");
    std::string target = converted_path(dtbook);
    // Resources are looked up by the decoded form of the link, so that is the key.
    generated[epub::zip_entry_path(target)] = Bytes(xhtml->begin(), xhtml->end());
    conversion[dtbook] = target;
    reading_order.push_back(json{{"href", target}, {"type", "application/xhtml+xml"}});
  }
  std::optional<json> toc;
  if (ncx_path) {
    // An unreadable NCX only leaves the book without contents, whereas one that is read but does
    // not parse fails the opening.
    if (auto ncx = read_linked_entry(archive, *ncx_path)) {
      auto parsed = epub::parse_ncx({reinterpret_cast<const char*>(ncx->data()), ncx->size()}, epub::dir_of(*ncx_path));
      if (!parsed) return fail(parsed.error());
      if (*parsed) {
        SmilCache cache;
        toc = remap_daisy3_toc(**parsed, archive, cache, conversion);
      }
    }
  }
  // The converted documents are not archive entries, so their lengths come from `generated`. This
  // must happen before `reading_order` and `generated` are moved below.
  epub::PositionList positions = epub::synth_positions(reading_order, epub::generated_lengths(generated));
  json manifest =
      epub::manifest_json(title, "und", path, kEpubProfile, std::move(reading_order), json::array(), std::move(toc));
  return epub::Book{epub::Source::Zip(path), std::move(manifest), std::move(positions), std::move(generated), {}, {}};
}

// Reads the package's items once and takes one of two routes. If any item is a DTBook, the text
// route runs and follows the order of the items; otherwise the itemrefs give the order in which
// SMIL files are searched for audio.
Result<epub::Book> daisy3(zip::Archive& archive, const std::string& path, const std::string& package_name) {
  auto opf_bytes = epub::read_struct(archive, package_name);
  if (!opf_bytes) return fail(opf_bytes.error());
  auto opf = xml::parse({reinterpret_cast<const char*>(opf_bytes->data()), opf_bytes->size()});
  if (!opf) return fail("OPF 파싱 실패: " + opf.error());
  const xml::Node& root = *opf->root;
  const std::string package_dir = epub::dir_of(package_name);

  const std::string title = daisy3_title(root);

  struct Item {
    std::string path;
    std::string type;
  };
  std::map<std::string, Item> items;
  // These pointers refer into the tree owned by `opf`, which has to outlive them. Collecting first
  // lets the item count be checked before any item is processed.
  std::vector<const xml::Node*> item_nodes;
  walk(root, [&](const xml::Node& n) {
    if (n.local == "item") item_nodes.push_back(&n);
  });
  if (item_nodes.size() > epub::kMaxItems) return fail(epub::too_many("매니페스트 항목"));
  std::vector<std::string> dtbooks;
  std::optional<std::string> ncx_path;
  for (const auto* n : item_nodes) {
    const std::string* id = n->attr("id");
    const std::string* href = n->attr("href");
    const std::string* type = n->attr("media-type");
    // An item needs all three attributes to be used. If an id occurs twice, the later item
    // replaces the earlier in `items`; of several NCX items the first is taken.
    if (!id || !href || !type) continue;
    std::string p = epub::join_normalize(package_dir, *href);
    const std::string essence = epub::media_type_essence(*type);
    items[*id] = Item{p, epub::normal_media_type(*type)};
    if (essence == "application/x-dtbook+xml") dtbooks.push_back(p);
    if (essence == "application/x-dtbncx+xml" && !ncx_path) ncx_path = p;
  }

  if (!dtbooks.empty()) return daisy3_text_book(archive, path, title, dtbooks, ncx_path);

  std::vector<std::string> audio;
  std::vector<const xml::Node*> itemrefs;
  walk(root, [&](const xml::Node& n) {
    if (n.local == "itemref") itemrefs.push_back(&n);
  });
  if (itemrefs.size() > epub::kMaxItems) return fail(epub::too_many("readingOrder 항목"));
  // An itemref with an unknown id or an unreadable file is skipped, so one bad reference does not
  // cost the listener the rest of the book.
  for (const auto* ref : itemrefs) {
    const std::string* idref = ref->attr("idref");
    if (!idref) continue;
    auto it = items.find(*idref);
    if (it == items.end()) continue;
    auto bytes = read_linked_entry(archive, it->second.path);
    if (!bytes) continue;
    // No fragment is passed and only the audio half of the result is used; push_unique keeps the
    // first occurrence, which sets the playing order.
    auto [target, smil_audio] = smil_targets({reinterpret_cast<const char*>(bytes->data()), bytes->size()},
                                             epub::dir_of(it->second.path), std::nullopt);
    for (const auto& a : smil_audio) push_unique(audio, a);
  }
  std::vector<std::string> dropped;
  audio = keep_held(archive, audio, is_audio, dropped);
  if (audio.empty()) return fail("DAISY 3: dtbook도 오디오도 없음");
  json manifest = epub::manifest_json(title, "und", path, kAudiobookProfile, audio_reading_order(audio), json::array(),
                                      std::nullopt);
  return epub::Book{epub::Source::Zip(path), std::move(manifest), {}, {}, {}, std::move(dropped)};
}

}  // namespace pubcore::formats
