// Unpacking archives made by the usual tools, compared with what tar and
// unzip make of them, and hostile archives that must write nothing outside.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "stt/runtime_install.hpp"
#include "stt/unpack.hpp"
#include "support/audio_tools.hpp"
#include "support/stream_server.hpp"
#include "support/temp_dir.hpp"

namespace dikto::stt::sidecars {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`: "d" for a folder, "l:<target>" for a link, else
// "f<mode>:<contents>".
std::map<std::string, std::string> tree_of(const fs::path& root, bool modes = true) {
  // Keys are generic (forward-slash) paths relative to root, and the sorted std::map makes two
  // trees compare equal whatever order the iterator visits entries in.
  std::map<std::string, std::string> out;
  // A missing root gives an empty map, so a folder that was never made compares equal to an
  // expected empty tree.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // is_symlink looks at the link itself and is tested before is_directory, which follows links,
    // so a link to a folder is recorded as "l:<target>" rather than as "d".
    if (it->is_symlink()) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "d";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      struct stat st {};
      ::stat(it->path().c_str(), &st);
      // Only the permission bits (07777) are kept, printed in decimal: a 0644 file gives "f420:",
      // a 0755 one "f493:", and set-uid or set-gid bits would show as larger numbers. With modes
      // false every file is just "f:", which the zip comparisons use.
      out[rel] = (modes ? "f" + std::to_string(st.st_mode & 07777) : std::string("f")) + ":" +
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// std::system returns the shell's status, and the tests treat 0 as success.
int run(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep a temporary path, blanks included, as one shell word.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The source tree under src/root holds an executable script, a library with a relative link to it,
// an empty folder and a name with blanks, which are the features compared between our unpacking
// and the reference tools.
struct UnpackFixture : ::testing::Test {
  dikto::testing::TempDir dir{"dikto-unpack"};
  fs::path src = dir.path() / "src";
  fs::path ours = dir.path() / "ours";
  fs::path theirs = dir.path() / "theirs";

  void SetUp() override {
    fs::create_directories(src / "root" / "bin");
    fs::create_directories(src / "root" / "lib" / "empty");
    std::ofstream(src / "root" / "bin" / "server") << "#!/bin/sh\necho server\n";
    fs::permissions(src / "root" / "bin" / "server", static_cast<fs::perms>(0755));
    std::ofstream(src / "root" / "lib" / "libx.so.1") << "library";
    // The link target is relative, so the link stays valid wherever root is unpacked.
    fs::create_symlink("libx.so.1", src / "root" / "lib" / "libx.so");
    std::ofstream(src / "root" / "name with blanks.txt") << "blank";
    fs::create_directories(ours);
    fs::create_directories(theirs);
  }
};

TEST_F(UnpackFixture, TarsLikeTar) {
  struct Case {
    std::string name;
    std::string make;  // in `src`, writing the archive to $A
    Status (*extract)(const fs::path&, const fs::path&);
  };
  const std::vector<Case> cases = {
      {"gnu.tar.bz2", "tar -cjf \"$A\" root", extract_tar_bz2},
      {"gnu.tar.gz", "tar -czf \"$A\" root", extract_tar_gz},
      {"bsd.tar.bz2", "bsdtar -cjf \"$A\" root", extract_tar_bz2},
      {"bsd-pax.tar.gz", "bsdtar --format pax -czf \"$A\" root", extract_tar_gz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the bsdtar cases depend on an optional program; the GNU tar cases always run.
    if (c.make.starts_with("bsdtar") && !test_audio::have_program("bsdtar")) continue;
    const fs::path archive = dir.path() / c.name;
    // The shell changes into src first, so every archive entry starts with "root/", and $A holds
    // the quoted archive path for the make command.
    ASSERT_EQ(run("cd " + q(src) + " && A=" + q(archive) + "; " + c.make), 0);
    // Each case gets fresh target folders so nothing left from an earlier case mixes into the
    // comparison.
    fs::remove_all(ours / c.name);
    fs::remove_all(theirs / c.name);
    fs::create_directories(ours / c.name);
    fs::create_directories(theirs / c.name);
    ASSERT_TRUE(c.extract(archive, ours / c.name));
    // System tar is the reference reader; it detects the compression itself from the archive.
    ASSERT_EQ(run("tar -xf " + q(archive) + " -C " + q(theirs / c.name)), 0);
    // Modes are compared too, so executable bits and the empty folder must come out as tar makes
    // them.
    EXPECT_EQ(tree_of(ours / c.name), tree_of(theirs / c.name));
    EXPECT_TRUE(fs::exists(archive)) << "the archive stays";
  }
  // A gzip archive given to the bzip2 extractor must be rejected, and so must a missing file.
  EXPECT_FALSE(extract_tar_bz2(dir.path() / "gnu.tar.gz", ours)) << "not bzip2";
  EXPECT_FALSE(extract_tar_gz(dir.path() / "missing.tar.gz", ours));
}

TEST_F(UnpackFixture, ZipsLikeUnzip) {
  // Debian's zip, with its links stored as links (unzip makes them too).
  const fs::path debian = dir.path() / "debian.zip";
  // The link is left out of this zip, and the comparison below ignores modes.
  ASSERT_EQ(run("cd " + q(src) + " && zip -qr " + q(debian) + " root -x 'root/lib/libx.so'"), 0);
  ASSERT_TRUE(extract_zip(debian, ours / "debian"));
  ASSERT_EQ(run("unzip -qo " + q(debian) + " -d " + q(theirs / "debian")), 0);
  EXPECT_EQ(tree_of(ours / "debian", false), tree_of(theirs / "debian", false));

  const std::string python = dikto::testing::python3();
  // GTEST_SKIP returns from the test, so the zstd part below is skipped as well.
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string script = DIKTO_SOURCE_DIR "/tests/stt/scripts/make_archives.py";
  const fs::path py = dir.path() / "python.zip";
  // The helper script builds this zip with Python's zipfile module, and its expected tree is
  // written out directly instead of coming from unzip.
  ASSERT_EQ(run(python + " " + script + " zipfile " + q(py)), 0);
  ASSERT_TRUE(extract_zip(py, ours / "python"));
  EXPECT_EQ(tree_of(ours / "python", false),
            (std::map<std::string, std::string>{{"root", "d"},
                                                {"root/bin", "d"},
                                                {"root/bin/server.exe", "f:program"},
                                                {"root/lib", "d"},
                                                {"root/readme.txt", "f:read me"}}));

  if (!test_audio::have_program("zstd")) GTEST_SKIP() << "zstd is not installed";
  const fs::path zstd = dir.path() / "zstd.zip";
  ASSERT_EQ(run(python + " " + script + " zstd " + q(zstd)), 0);
  ASSERT_TRUE(extract_zip(zstd, ours / "zstd"));
  fs::create_directories(theirs / "zstd");
  // bsdtar serves as the reference reader for the zstd-compressed zip.
  ASSERT_EQ(run("bsdtar -xf " + q(zstd) + " -C " + q(theirs / "zstd")), 0);
  EXPECT_EQ(tree_of(ours / "zstd", false), tree_of(theirs / "zstd", false));
  // Reading the first line shows that the contents were decompressed, not just that the names were
  // listed.
  std::ifstream in(ours / "zstd" / "root" / "bin" / "server");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "zstd program");
}

TEST_F(UnpackFixture, HostileArchivesWriteNothingOutside) {
  const std::string python = dikto::testing::python3();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const fs::path canary = dir.path() / "canary";
  fs::create_directories(canary);
  std::ofstream(canary / "kept") << "canary";
  // The canary folder lies outside every target; its tree is taken once here and must stay the
  // same after every case.
  const auto before = tree_of(canary);
  const fs::path archives = dir.path() / "hostile";
  fs::create_directories(archives);
  // The script gets the canary path so that the hostile entries can aim at it.
  ASSERT_EQ(run(python + " " + DIKTO_SOURCE_DIR "/tests/stt/scripts/make_archives.py hostile " + q(archives) + " " +
                q(canary)),
            0);

  struct Case {
    std::string name;
    bool fails;
    std::map<std::string, std::string> tree;  // what lands in the target
  };
  using Tree = std::map<std::string, std::string>;
  // fails marks the archives whose extraction must report an error. The others must succeed while
  // leaving out dangerous entries, and tree is what must land in the target (empty: nothing). In
  // the setuid case f493 means plain 0755, so the set-uid bit is not kept.
  const std::vector<Case> cases = {
      {"dotdot.tar.bz2", false, {}},
      {"absolute.tar.bz2", false, {}},
      {"inner_dotdot.tar.bz2", false, {}},
      // The links out are not made; the files then land in plain folders.
      {"symlink_out.tar.bz2", false, Tree{{"out", "d"}, {"out/through", "f420:pwned"}, {"rel", "d"},
                                          {"rel/through", "f420:pwned"}}},
      {"hardlink_out.tar.bz2", false, {}},
      {"fifo.tar.bz2", false, {}},
      {"setuid.tar.bz2", false, Tree{{"suid", "f493:#!/bin/sh\n"}}},
      {"truncated.tar.bz2", true, {}},
      {"hostile.zip", false, Tree{{"ok", "d"}, {"ok/kept.txt", "f:fine"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / ("target-" + c.name);
    fs::create_directories(target);
    const fs::path archive = archives / c.name;
    // The extractor is chosen by suffix; every non-zip case here is bzip2-compressed tar.
    const Status done = c.name.ends_with(".zip") ? extract_zip(archive, target) : extract_tar_bz2(archive, target);
    // On an unexpected failure the error text is printed with the assertion.
    EXPECT_EQ(done.has_value(), !c.fails) << (done ? "" : done.error());
    EXPECT_EQ(tree_of(canary), before);
    if (!c.fails) {
      // Zip results are compared without modes, tar results with them.
      EXPECT_EQ(tree_of(target, !c.name.ends_with(".zip")), c.tree);
    }
  }
  // The absolute-path entry must not have reached the real filesystem root.
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(UnpackFixture, RuntimePlacement) {
  const fs::path staging = dir.path() / "staging";
  const fs::path engine = dir.path() / "engine";
  fs::create_directories(engine);
  std::ofstream(engine / "left.txt") << "stays";

  // One root folder: its contents land in the engine folder, the program
  // last, executable.
  fs::copy(src, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The program is staged as 0600, so the 493 (0755) expected below shows that place_runtime makes
  // it executable itself.
  fs::permissions(staging / "root" / "bin" / "server", static_cast<fs::perms>(0600));
  // The program path is given relative to the single root folder, whose contents move up into the
  // engine folder.
  ASSERT_TRUE(place_runtime(staging, engine, ArchiveKind::TarBz2, "bin/server"));
  // left.txt shows that files already in the engine folder stay. libx.so arrives as a regular file
  // holding the library's contents, not as a link, because tree_of would record a link as "l:".
  EXPECT_EQ(tree_of(engine),
            (std::map<std::string, std::string>{{"bin", "d"},
                                                {"bin/server", "f493:#!/bin/sh\necho server\n"},
                                                {"left.txt", "f420:stays"},
                                                {"lib", "d"},
                                                {"lib/empty", "d"},
                                                {"lib/libx.so", "f420:library"},
                                                {"lib/libx.so.1", "f420:library"},
                                                {"name with blanks.txt", "f420:blank"}}));

  // Two roots: only a zip keeps them at the top.
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::ofstream(staging / "a.exe") << "a";
  std::ofstream(staging / "b.dll") << "b";
  const fs::path other = dir.path() / "other";
  // A tar.gz with two top-level entries is rejected with exactly this message.
  EXPECT_EQ(place_runtime(staging, other, ArchiveKind::TarGz, "a.exe").error(),
            "Archive must have exactly one root directory");
  // The staging folder is removed even on failure, and nothing lands in the target.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(other / "a.exe"));
  fs::create_directories(staging);
  std::ofstream(staging / "a.exe") << "a";
  std::ofstream(staging / "b.dll") << "b";
  // A zip may have several top-level entries; they are placed as they are, and only the named
  // program becomes 0755 (493).
  ASSERT_TRUE(place_runtime(staging, other, ArchiveKind::Zip, "a.exe"));
  EXPECT_EQ(tree_of(other), (std::map<std::string, std::string>{{"a.exe", "f493:a"}, {"b.dll", "f420:b"}}));
}

// A sidecar id must be a single plain path component: empty, ".", "..", separators of either kind
// and embedded NUL bytes are all refused.
TEST(SidecarIds, OnlyOnePlainComponent) {
  for (const char* id : {"sherpa-onnx", "whisper-cpp", "x.y"}) EXPECT_TRUE(check_sidecar_id(id)) << id;
  for (std::string_view id : {std::string_view(""), std::string_view("."), std::string_view(".."),
                              std::string_view("/"), std::string_view("../x"), std::string_view("a\\b"),
                              std::string_view("a\0b", 3)}) {
    EXPECT_EQ(check_sidecar_id(id).error(), "Invalid sidecar id");
  }
}

}  // namespace
}  // namespace dikto::stt::sidecars
