/*
 * Follows deep links from raw text to the page. The table test covers `parse_deep_link`, which
 * turns one link into a manifest address or nothing. The flow tests share a `DeepLinkState`
 * between the launch sources, the page's first question and links arriving later.
 * `initial_deep_link` both answers the launch link and marks the page ready; until then
 * `on_deep_links` drops what it gets, and `forget_launch_links` returns to that waiting state.
 */
#include <gtest/gtest.h>

#include "app/deeplink.hpp"

#include <mutex>
#include <stdexcept>

#include "app/state.hpp"

using app_lib::deeplink::parse_deep_link;

namespace {

// The scheme is compared without regard to case but must match whole, so "tarvoviewerx" is
// refused. What stands between the scheme and the "?" has no influence. Surrounding spaces and a
// tab inside the link are removed first, and everything from "#" on is cut, so a query behind it
// is not seen.
TEST(DeepLinkParse, TableOfLinks) {
  struct Case {
    const char* link;
    std::optional<std::string> expected;
  };
  // The first non-empty `url` or `manifest` parameter wins, whichever name it has:
  // "manifest=one&url=two" gives "one", and an empty `url` falls through to `manifest`. Names are
  // percent-decoded before comparison, so "%75rl" works, but "URL" does not. For bad UTF-8, a cut
  // sequence such as E2 82 yields one replacement character, while the encoded surrogate ED A0 80
  // yields three; ED 9F BF, the last code point before the surrogates, is kept.
  const std::vector<Case> cases = {
      {"tarvoviewer://open?url=https%3A%2F%2Fbooks.example%2Fa%2Fmanifest.json",
       "https://books.example/a/manifest.json"},
      {"tarvoviewer://open?manifest=https%3A%2F%2Fbooks.example%2Fa%2Fmanifest.json",
       "https://books.example/a/manifest.json"},
      {"tarvoviewer://open?url=&manifest=http://h/m.json", "http://h/m.json"},
      {"tarvoviewer://open?url&manifest=m", "m"},
      {"tarvoviewer://open?URL=http://h/m.json", std::nullopt},
      {"tarvoviewer://open?%75rl=http://h/m.json", "http://h/m.json"},
      {"tarvoviewer://open?other=1&url=a+b%20c", "a b c"},
      // Only a literal "+" is a space; an encoded one stays a plus.
      {"tarvoviewer://open?url=a%2Bb+c%2b", "a+b c+"},
      {"tarvoviewer://open?url=first&url=second", "first"},
      {"tarvoviewer://open?manifest=one&url=two", "one"},
      {"TARVOVIEWER://open?url=x", "x"},
      {"TarvoViewer:?url=x", "x"},
      {"tarvoviewer:open?url=x#frag&url=y", "x"},
      {"tarvoviewer://open#?url=x", std::nullopt},
      {"tarvoviewer://open", std::nullopt},
      {"tarvoviewer://open?", std::nullopt},
      {"tarvoviewer://open?url=", std::nullopt},
      {"https://open?url=x", std::nullopt},
      {"tarvoviewerx://open?url=x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"?url=x", std::nullopt},
      {"1tarvoviewer://open?url=x", std::nullopt},
      {"  tarvoviewer://open?url=x  ", "x"},
      {"tarvo\tviewer://open?url=x", "x"},
      // An unescaped "&" ends the value.
      {"tarvoviewer://open?url=http://h/m.json?a=1&b=2", "http://h/m.json?a=1"},
      {"tarvoviewer://open?url=http%3A%2F%2Fh%2Fm.json%3Fa%3D1%26b%3D2", "http://h/m.json?a=1&b=2"},
      // A stray "%" stays as it is; invalid UTF-8 becomes the replacement character.
      {"tarvoviewer://open?url=100%zz", "100%zz"},
      {"tarvoviewer://open?url=%FFa",
       "\xEF\xBF\xBD"
       "a"},
      {"tarvoviewer://open?url=%E2%82", "\xEF\xBF\xBD"},
      {"tarvoviewer://open?url=%ED%9F%BF", "\xED\x9F\xBF"},
      {"tarvoviewer://open?url=%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tarvoviewer://open?url=%EC%B1%85", "\xEC\xB1\x85"},
      // The value is not checked further: it need not be a web address.
      {"tarvoviewer://open?url=javascript:alert(1)", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    auto got = parse_deep_link(c.link);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.link;
    } else {
      // Stops here if nothing was parsed, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.link;
      EXPECT_EQ(got->manifest_url, *c.expected) << c.link;
    }
  }
}

using Events = std::vector<std::pair<std::string, nlohmann::json>>;

// The returned function keeps a reference, so `events` must outlive it. The tests read `events`
// straight after `on_deep_links` returns, so they rely on links being emitted during that call.
app_lib::EmitFn collect(Events& events) {
  return [&events](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); };
}

bool page_ready(app_lib::DeepLinkState& state) {
  // `page_ready` is read under the state's mutex, and the lock ends with the function, so the
  // result is a snapshot.
  std::lock_guard lock(state.mutex);
  return state.page_ready;
}

TEST(DeepLinkFlow, DropsLinksBeforeThePageAsks) {
  app_lib::DeepLinkState state;
  Events events;
  app_lib::set_process_args(state, {"/usr/bin/tarvoviewer", "tarvoviewer://x?url=launch"});

  ASSERT_FALSE(page_ready(state));
  // A valid link, so the page not being ready is the only reason for it to produce no event.
  app_lib::on_deep_links(state, nlohmann::json::array({"tarvoviewer://open?url=early"}), collect(events));
  EXPECT_TRUE(events.empty());

  // The answer comes from the command line, as no launch links were set. The same call makes the
  // page ready.
  EXPECT_EQ(app_lib::initial_deep_link(state), nlohmann::json("launch"));
  EXPECT_TRUE(page_ready(state));
  EXPECT_TRUE(events.empty()) << "a dropped link is never delivered later";
}

TEST(DeepLinkFlow, LaunchLinkCurrentLinksBeforeCommandLine) {
  app_lib::DeepLinkState state;
  // Neither entry is accepted: the first has another scheme, the second has no `url` or
  // `manifest`. This forces the fallback to the command line.
  app_lib::set_launch_links(state, {"https://not-a-deep-link", "tarvoviewer://open?foo=1"});
  // The program path and the size option are passed over because they do not parse as deep links.
  // Of the two that do, the first wins.
  app_lib::set_process_args(
      state, {"/usr/bin/tarvoviewer", "--size", "800x600", "tarvoviewer://x?manifest=http%3A%2F%2Fh%2Flaunch.json",
              "tarvoviewer://x?url=second"});

  // No accepted current link: the command line gives the first accepted argument.
  EXPECT_EQ(app_lib::initial_deep_link(state), nlohmann::json("http://h/launch.json"));

  // Current links win over the command line.
  app_lib::set_launch_links(state, {"tarvoviewer://open?url=current"});
  // The command line still holds its two valid links here, so this result shows precedence and not
  // merely a lack of alternatives.
  EXPECT_EQ(app_lib::initial_deep_link(state), nlohmann::json("current"));

  // Nothing accepted anywhere: null, and the page stays ready.
  app_lib::set_launch_links(state, {});
  app_lib::set_process_args(state, {"/usr/bin/tarvoviewer"});
  EXPECT_TRUE(app_lib::initial_deep_link(state).is_null());
  EXPECT_TRUE(page_ready(state));
}

// After the page ended with the book of the launch link, the new page is not given it again, and
// links wait for the new page to ask.
TEST(DeepLinkFlow, ForgottenLaunchLinksAreNotAnsweredAgain) {
  app_lib::DeepLinkState state;
  Events events;
  app_lib::set_launch_links(state, {"tarvoviewer://open?url=current"});
  app_lib::set_process_args(state, {"/usr/bin/tarvoviewer", "tarvoviewer://x?url=launch"});
  EXPECT_EQ(app_lib::initial_deep_link(state), nlohmann::json("current"));

  // Both sources were filled above. The null answer further down shows that the command line is
  // forgotten along with the current links; otherwise "launch" would come back as the fallback.
  app_lib::forget_launch_links(state);
  EXPECT_FALSE(page_ready(state));
  app_lib::on_deep_links(state, nlohmann::json::array({"tarvoviewer://open?url=early"}), collect(events));
  EXPECT_TRUE(events.empty());
  // Even a null answer makes the page ready, which is why the next link is delivered while "early"
  // stays lost.
  EXPECT_TRUE(app_lib::initial_deep_link(state).is_null());
  app_lib::on_deep_links(state, nlohmann::json::array({"tarvoviewer://open?url=later"}), collect(events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, nlohmann::json("later"));
}

TEST(DeepLinkFlow, DeliversAcceptedLinksInOrder) {
  app_lib::DeepLinkState state;
  Events events;
  // Needed before the batch: without this question the page would not be ready and the links would
  // be dropped.
  EXPECT_TRUE(app_lib::initial_deep_link(state).is_null());

  app_lib::on_deep_links(
      state, nlohmann::json::array({"tarvoviewer://open?url=a", "https://skip", "tarvoviewer://open?manifest=b"}),
      collect(events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::string("open-manifest"), nlohmann::json("a")));
  EXPECT_EQ(events[1], std::make_pair(std::string("open-manifest"), nlohmann::json("b")));

  // Payloads that do not read as an array of texts are ignored whole.
  events.clear();
  app_lib::on_deep_links(state, nlohmann::json("tarvoviewer://open?url=a"), collect(events));
  // The first element alone would be accepted, so the absence of any event shows that the whole
  // array is checked before the first emit.
  app_lib::on_deep_links(state, nlohmann::json::array({"tarvoviewer://open?url=a", 5}), collect(events));
  EXPECT_TRUE(events.empty());

  // A failing emit does not stop the rest of the batch.
  int calls = 0;
  app_lib::on_deep_links(state, nlohmann::json::array({"tarvoviewer://o?url=1", "tarvoviewer://o?url=2"}),
                         [&](const std::string&, const nlohmann::json&) {
                           // Counted before the throw, so the total of 2 means that the second
                           // link was still tried. An exception leaving `on_deep_links` would fail
                           // the test.
                           ++calls;
                           throw std::runtime_error("page gone");
                         });
  EXPECT_EQ(calls, 2);
}

}  // namespace
