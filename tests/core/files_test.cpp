/*
 * Tests the file helpers, each in a fresh temporary folder. write_atomic writes a twin beside the
 * target and renames it over the target. write_synced writes in place. Secret writes narrow file
 * and folder modes. Each error carries the failed step as a prefix and the system's reason. A
 * ScopedRenameHook makes the rename step fail for as long as it lives, to show that a failed
 * replace keeps both the old file and the twin.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/files.hpp"

namespace dikto::files {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable; afterwards it
    // holds the created path.
    std::string tmpl = (fs::temp_directory_path() / "dikto-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored first: one test leaves root_ read-only, which would stop
    // remove_all from deleting its entries.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Only the permission bits are kept; a regular file's mode 0100600 becomes 0600.
    return st.st_mode & 0777;
  }
  fs::path root_;
};

TEST_F(Files, WriteAtomicReplacesWholeAndLeavesNoTwin) {
  const fs::path target = root_ / "config.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  ASSERT_TRUE(write_atomic(target, "new contents"));
  EXPECT_EQ(read_file(target).value(), "new contents");
  // A successful replace uses up the twin, which sits beside the target as "<name>.tmp".
  EXPECT_FALSE(fs::exists(temp_twin(target)));
  EXPECT_EQ(temp_twin(target).filename(), "config.json.tmp");
  // An empty write must still replace the old contents.
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(read_file(target).value(), "");
}

TEST_F(Files, SecretsGetPrivateModesAndFolders) {
  const fs::path target = root_ / "a" / "b" / "secret.json";
  // create_dirs builds both missing folders; secret gives them 0700 and the file 0600.
  ASSERT_TRUE(write_atomic(target, "key", {.secret = true, .create_dirs = true}));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);

  // An existing readable file loses its wider mode when it becomes a secret.
  const fs::path plain = root_ / "plain";
  ASSERT_TRUE(write_synced(plain, "x"));
  ::chmod(plain.c_str(), 0644);
  // The third argument asks for a secret write, so the existing file's 0644 is narrowed too.
  ASSERT_TRUE(write_synced(plain, "y", true));
  EXPECT_EQ(mode_of(plain), 0600u);

  // An existing folder is narrowed on request.
  fs::create_directory(root_ / "open");
  ::chmod((root_ / "open").c_str(), 0755);
  ASSERT_TRUE(create_dirs(root_ / "open", true));
  EXPECT_EQ(mode_of(root_ / "open"), 0700u);
}

TEST_F(Files, ErrorsCarryPrefixAndCause) {
  EXPECT_EQ(write_atomic(root_ / "missing" / "f", "x").error(),
            "Failed to write temp file: No such file or directory");
  ASSERT_TRUE(write_synced(root_ / "file", "x"));
  // A regular file in the middle of the path makes folder creation fail with "Not a directory".
  EXPECT_EQ(write_atomic(root_ / "file" / "sub" / "f", "x", {.create_dirs = true}).error(),
            "Failed to create directory: Not a directory");
  auto missing = read_file(root_ / "nope");
  EXPECT_EQ(missing.error(), "Failed to read " + (root_ / "nope").string() + ": No such file or directory");
  // root ignores permission bits, so the read-only check only runs for another user.
  if (::geteuid() != 0) {
    ::chmod(root_.c_str(), 0500);
    EXPECT_EQ(write_atomic(root_ / "g", "x").error(), "Failed to write temp file: Permission denied");
  }
}

TEST_F(Files, InjectedRenameFailureKeepsBothFiles) {
  const fs::path target = root_ / "config.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  {
    // While the guard lives, the hook stands in for the rename step of write_atomic and
    // replace_file alike.
    ScopedRenameHook hook([](const fs::path&, const fs::path&) -> Status { return fail("disk on fire"); });
    EXPECT_EQ(write_atomic(target, "new").error(), "Failed to rename temp file: disk on fire");
    EXPECT_EQ(replace_file(temp_twin(target), target).error(), "disk on fire");
  }
  EXPECT_EQ(read_file(target).value(), "old");
  // The failed rename leaves the new data in the twin instead of deleting it.
  EXPECT_EQ(read_file(temp_twin(target)).value(), "new");
  // The hook is gone with its guard.
  ASSERT_TRUE(replace_file(temp_twin(target), target));
  EXPECT_EQ(read_file(target).value(), "new");
  // With the hook gone, a missing source reports the bare system error, without a prefix.
  EXPECT_EQ(replace_file(root_ / "nope", target).error(), "No such file or directory");
}

// A path the user chose: their own "<name>.tmp" beside it is never touched,
// and a failed step leaves no twin behind.
TEST_F(Files, AUniqueTwinLeavesTheUsersFilesAlone) {
  const fs::path target = root_ / "export.json";
  ASSERT_TRUE(write_synced(temp_twin(target), "the user's own"));
  // unique_twin writes through a freshly named twin instead of "<name>.tmp", so the user's file of
  // that name survives.
  ASSERT_TRUE(write_atomic(target, "exported", {.unique_twin = true}));
  EXPECT_EQ(read_file(target).value(), "exported");
  EXPECT_EQ(read_file(temp_twin(target)).value(), "the user's own");
  {
    ScopedRenameHook hook([](const fs::path&, const fs::path&) -> Status { return fail("disk on fire"); });
    EXPECT_EQ(write_atomic(target, "again", {.unique_twin = true}).error(), "Failed to rename temp file: disk on fire");
  }
  EXPECT_EQ(read_file(target).value(), "exported");
  // Only export.json and the user's .tmp file remain, so the unique twin of the failed rename was
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);

  // Each call returns a new path beside the target and an open descriptor that the caller must
  // close.
  auto a = create_unique_twin(target);
  auto b = create_unique_twin(target);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(a->path.parent_path(), root_);
  EXPECT_TRUE(a->path.filename().string().starts_with("export.json.")) << a->path;
  ::close(a->fd);
  ::close(b->fd);
  // The parent is a regular file, so no twin can be created inside it.
  EXPECT_EQ(create_unique_twin(root_ / "export.json" / "x").error(), "Not a directory");
}

}  // namespace
}  // namespace dikto::files
