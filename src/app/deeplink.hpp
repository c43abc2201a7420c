// Deep links: `tarvoviewer:` URLs whose query names a publication manifest. The native side only
// hands the manifest URL to the page; links that arrive before the page has asked for the launch
// link (`initial_deep_link`) are dropped so that the page never sees an event it is not ready for.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_lib {

namespace deeplink {

struct DeepLinkTarget {
  std::string manifest_url;
};

// The manifest URL named by a `tarvoviewer:` link: the first query pair whose decoded key is
// exactly "url" or "manifest" and whose decoded value is not empty. Nothing for anything else.
std::optional<DeepLinkTarget> parse_deep_link(std::string_view text);

}  // namespace deeplink

struct DeepLinkState;  // state.hpp

// What the platform knows about links at launch: the links the deep-link facility reports as
// current, and the process's command-line arguments (program path first). Set once at start-up.
void set_launch_links(DeepLinkState& state, std::vector<std::string> links);
void set_process_args(DeepLinkState& state, std::vector<std::string> args);

// Body of the command `initial_deep_link`: marks the page ready (for good) and answers the
// manifest URL of the launch link (a JSON string) or null.
nlohmann::json initial_deep_link(DeepLinkState& state);

// After the page ended with the book a launch link named: the launch links and arguments are
// forgotten and the page counts as not ready until the new page asks again.
void forget_launch_links(DeepLinkState& state);

// The deep-link listener: `payload` is the JSON array of newly opened links. While the page is not
// ready the whole batch is dropped; otherwise each accepted link becomes one `open-manifest`.
using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;
void on_deep_links(DeepLinkState& state, const nlohmann::json& payload, const EmitFn& emit);

}  // namespace app_lib
