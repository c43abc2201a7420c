/*
 * Sends one batch in a single POST and turns each failure into an error text; nothing is retried
 * here.
 */
#include "app/usage_upload.hpp"

#include <cstdlib>

#include <fmt/core.h>

#include "app/http_client.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

Result<json> post_events(const std::string& batch) {
  const char* value = std::getenv("TRACK_SERVER");
  if (value == nullptr || *value == '\0' || !pubcore::text::is_valid_utf8(value)) return fail("TRACK_SERVER 미설정");
  // Trailing slashes are dropped so that the joined address does not contain "//events".
  std::string base = value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = fmt::format("{}/events", base);

  auto client = http_client({.total_seconds = kUploadTimeoutSeconds});
  if (!client) return fail("HTTP client could not be created");
  HttpOutcome outcome = http_post(*client, url, "application/json", batch);
  // The status is looked at only after a completed exchange; then anything outside 200 to 299 is
  // an error.
  if (!outcome.completed) return fail(error_chain(outcome.error));
  if (outcome.status < 200 || outcome.status >= 300) return fail(fmt::format("HTTP {}", status_text(outcome.status)));
  return json(nullptr);
}

}  // namespace app_lib
