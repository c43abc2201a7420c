// Files that survive a crash or a power cut whole: every file the program writes goes to a
// temporary name beside its target, is synced, and is renamed over the target; the folder is then
// synced so that the rename itself is on disk. A reader therefore sees the old content or the
// new, never a part.
#pragma once
#include <filesystem>
#include <string_view>

#include "pubcore/result.hpp"

namespace app_lib {

// Replaces `path` with `bytes`. The temporary file is `temp` when given (it is left behind when
// the rename fails), otherwise a unique hidden name in the same folder, removed on failure.
// The error text is the file system's.
pubcore::Result<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                         const std::filesystem::path& temp = {});

// Flushes a file, or a folder's entries, to disk.
pubcore::Result<void> sync_path(const std::filesystem::path& path);
// Renames `from` onto `to` and syncs the folder of `to` (and of `from`, when it differs), so the
// rename survives a power cut. `from` must already be synced.
pubcore::Result<void> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace app_lib
