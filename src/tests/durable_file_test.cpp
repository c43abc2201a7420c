// The one way the program writes a file: temporary name, sync, rename, folder sync.
#include "app/durable_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "library_fixtures.hpp"

using namespace app_lib;
using namespace libtest;

namespace {
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(DurableFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "a.meta.json";
  ASSERT_TRUE(write_file_durably(file, "first version, rather long"));
  ASSERT_TRUE(write_file_durably(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"a.meta.json"});

  // A named temporary file is the one used (the annotation sidecar's ".part").
  const fs::path part = tmp.path() / "a.meta.json.part";
  ASSERT_TRUE(write_file_durably(file, "third", part));
  EXPECT_EQ(read_file(file), "third");
  EXPECT_FALSE(fs::exists(part));

  // A folder that is not there: the file system's text, and nothing written.
  auto failed = write_file_durably(tmp.path() / "missing" / "x", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
  // A target that cannot be replaced (a folder): the old one stays, the temporary file is gone.
  fs::create_directories(tmp.path() / "dir" / "inside");
  ASSERT_FALSE(write_file_durably(tmp.path() / "dir", "x"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir" / "inside"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"a.meta.json", "dir"}));
}

TEST(DurableFile, RenameAndSyncReportFailures) {
  TempDir tmp;
  write_file(tmp.path() / "from", "x");
  ASSERT_TRUE(sync_path(tmp.path() / "from"));
  ASSERT_TRUE(rename_durably(tmp.path() / "from", tmp.path() / "to"));
  EXPECT_EQ(read_file(tmp.path() / "to"), "x");
  EXPECT_EQ(sync_path(tmp.path() / "from").error(), "No such file or directory");
  EXPECT_EQ(rename_durably(tmp.path() / "from", tmp.path() / "to").error(), "No such file or directory");
}
