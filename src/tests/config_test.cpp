/*
 * Puts window labels and command names through `classify` and compares the verdict: Command,
 * Granted or Refused. The remaining tests look at the data around that decision: the table of
 * granted operations, the URL schemes the opener takes, and the plugin settings and version
 * string. The tests share no state, so they can run in any order.
 */
#include <set>

#include <gtest/gtest.h>

#include "app/config.hpp"

using app_lib::config::Access;
using app_lib::config::classify;

namespace {

TEST(Grants, OwnCommandsNeedNoGrant) {
  for (const char* cmd : {"open_epub", "open_epub_url", "library_list", "library_open", "library_remove", "annots_load",
                          "annots_save", "pick_image", "upload_events", "wipe_app_data", "initial_deep_link",
                          "tts_list_voices", "tts_install_voice", "tts_remove_voice", "tts_synthesize"}) {
    EXPECT_EQ(classify("main", cmd), Access::Command) << cmd;
  }
}

TEST(Grants, PageOperationsAreGrantedToMainOnly) {
  for (const char* op : {"app:version", "log:write", "event:listen", "event:unlisten", "event:emit", "dialog:open",
                         "dialog:message", "opener:open-url", "window:inner-size", "window:internal-toggle-maximize"}) {
    EXPECT_EQ(classify("main", op), Access::Granted) << op;
    // The same operation under another window label is refused, so the verdict depends on both
    // arguments.
    EXPECT_EQ(classify("other", op), Access::Refused) << op;
  }
}

TEST(Grants, WindowChangesAndDeepLinkOperationsAreRefused) {
  // The last three entries probe the matching itself: a bare "app:" or ":" matches nothing, and
  // "APP:VERSION" is refused although "app:version" is granted, so case counts.
  for (const char* op :
       {"window:set-size", "window:close", "window:destroy", "window:set-position", "window:set-fullscreen",
        "window:maximize", "window:hide", "window:set-title", "deep-link:get-current", "deep-link:register",
        "deep-link:is-registered", "shell:execute", "fs:read-file", "app:", ":", "APP:VERSION"}) {
    EXPECT_EQ(classify("main", op), Access::Refused) << op;
  }
}

TEST(Grants, TableHoldsNinetyEightDistinctOperations) {
  const auto& ops = app_lib::config::granted_operations();
  EXPECT_EQ(ops.size(), 98u);
  // The set drops repeats, so equal sizes mean that no operation is listed twice.
  std::set<std::string_view> distinct(ops.begin(), ops.end());
  EXPECT_EQ(distinct.size(), ops.size());
  for (auto op : ops) EXPECT_FALSE(op.starts_with("deep-link:")) << op;
}

TEST(Grants, OpenerSchemes) {
  for (const char* ok : {"https://example.org/", "HTTP://example.org", "mailto:a@b.c", "tel:+82101234"})
    EXPECT_TRUE(app_lib::config::opener_url_allowed(ok)) << ok;
  // "https:" and "mailto:" show that an accepted scheme with nothing after the colon is still
  // refused.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "epub://localhost/", "app://localhost/",
                          "https:", "mailto:", "relative/path", "smb://host/share"})
    EXPECT_FALSE(app_lib::config::opener_url_allowed(bad)) << bad;
}

TEST(Config, PluginSettingsRegisterTheScheme) {
  EXPECT_EQ(app_lib::config::plugin_settings().dump(),
            R"({"deep-link":{"desktop":{"schemes":["tarvoviewer"]},"mobile":[{"scheme":["tarvoviewer"]}]}})");
  EXPECT_NE(app_lib::config::version.find('-'), std::string_view::npos);
}

}  // namespace
