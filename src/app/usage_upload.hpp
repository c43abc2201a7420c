// The usage upload: event batches the page collected, sent to the server named by TRACK_SERVER.
#pragma once
#include <string>

#include "app/app.hpp"

namespace app_lib {

inline constexpr long kUploadTimeoutSeconds = 30;

// POSTs a usage-event batch to "{TRACK_SERVER}/events"; null on success.
Result<json> post_events(const std::string& batch);

}  // namespace app_lib
