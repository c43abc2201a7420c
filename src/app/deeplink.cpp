#include "app/deeplink.hpp"

#include <mutex>

#include "app/state.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view in) {
  // A "+" is a space; an encoded "%2B" stays a plus, so the swap comes before the decoding.
  std::string plain(in);
  for (char& c : plain) {
    if (c == '+') c = ' ';
  }
  return pubcore::text::percent_decode_lossy(plain);
}

}  // namespace

namespace deeplink {

std::optional<DeepLinkTarget> parse_deep_link(std::string_view text) {
  // URL parsing drops leading and trailing C0 controls and blanks, and tabs and newlines anywhere.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string url;
  url.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') url.push_back(text[i]);
  }
  // An absolute URL starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = 0;
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  while (colon < url.size() &&
         (is_alpha(url[colon]) || is_digit(url[colon]) || url[colon] == '+' || url[colon] == '-' || url[colon] == '.'))
    ++colon;
  if (colon >= url.size() || url[colon] != ':') return std::nullopt;
  if (!pubcore::text::iequals_ascii(std::string_view(url).substr(0, colon), "tarvoviewer")) return std::nullopt;

  std::string_view rest(url);
  rest.remove_prefix(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(q + 1);

  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if ((key == "url" || key == "manifest") && !value.empty()) return DeepLinkTarget{std::move(value)};
  }
  return std::nullopt;
}

}  // namespace deeplink

void set_launch_links(DeepLinkState& state, std::vector<std::string> links) {
  std::lock_guard lock(state.mutex);
  state.launch_links = std::move(links);
}

void set_process_args(DeepLinkState& state, std::vector<std::string> args) {
  std::lock_guard lock(state.mutex);
  state.process_args = std::move(args);
}

nlohmann::json initial_deep_link(DeepLinkState& state) {
  std::vector<std::string> links, args;
  {
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    links = state.launch_links;
    args = state.process_args;
  }
  for (const auto& link : links) {
    if (auto target = deeplink::parse_deep_link(link)) return target->manifest_url;
  }
  for (const auto& arg : args) {
    if (auto target = deeplink::parse_deep_link(arg)) return target->manifest_url;
  }
  return nullptr;
}

void forget_launch_links(DeepLinkState& state) {
  std::lock_guard lock(state.mutex);
  state.page_ready = false;
  state.launch_links.clear();
  state.process_args.clear();
}

void on_deep_links(DeepLinkState& state, const nlohmann::json& payload, const EmitFn& emit) {
  // The batch reads only as an array of texts; anything else is ignored as a whole.
  if (!payload.is_array()) return;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
  }
  {
    std::lock_guard lock(state.mutex);
    if (!state.page_ready) return;
  }
  for (const auto& item : payload) {
    if (auto target = deeplink::parse_deep_link(item.get<std::string>())) {
      try {
        emit("open-manifest", target->manifest_url);
      } catch (...) {
        // A failed emit must not stop the links after it.
      }
    }
  }
}

}  // namespace app_lib
