// Installations cut short: a child process that installs a model or a
// runtime is killed at moments across the transfer, the unpacking and the
// placing, or runs out of room on a small file system; what it leaves is
// absent or whole, and the next attempt installs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "stt/model_download.hpp"
#include "stt/models.hpp"
#include "stt/runtime_install.hpp"
#include "support/audio_tools.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace dikto::stt::interruption {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::ScriptedReply;

constexpr const char* kChildKind = "DIKTO_INSTALL_CHILD";
constexpr const char* kChildData = "DIKTO_INSTALL_DATA";
constexpr const char* kChildOrigin = "DIKTO_INSTALL_ORIGIN";

// The child: installs what its environment names and prints "OK" or the error.
TEST(InstallChild, RunsOnlyInAChildProcess) {
  const char* kind = std::getenv(kChildKind);
  if (kind == nullptr) GTEST_SKIP() << "the installing child of the interruption tests";
  http::set_endpoint(http::Service::GitHub, std::getenv(kChildOrigin));
  http::set_endpoint(http::Service::HuggingFace, std::getenv(kChildOrigin));
  async::Runtime runtime{{.worker_threads = 2}};
  const download::InstallContext context{&runtime, nullptr, std::getenv(kChildData)};
  const std::string what = kind;
  Result<fs::path> done;
  if (what.starts_with("runtime:")) {
    const std::string id = what.substr(8);
    auto release = *sidecars::sidecar_release(id, sidecars::build_os(), sidecars::build_arch());
    done = runtime.spawn_future(sidecars::download_runtime(context, id, release, CancellationToken{})).get();
  } else {
    done = runtime.spawn_future(models::download_model_archive(context, what.substr(6), CancellationToken{})).get();
  }
  std::cout << (done ? std::string("OK") : "ERR:" + done.error()) << std::endl;
  // What the attempt left in the data folder (a private file system may go
  // with this process).
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(context.data_dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::cout << "LEFT:" << fs::relative(it->path(), context.data_dir).generic_string() << std::endl;
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `root` with its size.
std::map<std::string, std::uintmax_t> files_of(const fs::path& root) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = it->file_size();
  }
  return out;
}

struct Interruption : ::testing::Test {
  FakeHttpServer server;
  dikto::testing::TempDir work{"dikto-interrupt"};
  fs::path data = work.path() / "data";

  void SetUp() override { fs::create_directories(work.path() / "archive"); }

  // A tar.bz2 of the folder "archive/<root>" in the work folder, served at `url`
  // in chunks `delay` apart.
  void serve(const std::string& root, const std::string& url, std::chrono::milliseconds delay) {
    const fs::path archive = work.path() / (root + ".tar.bz2");
    ASSERT_EQ(std::system(("cd '" + (work.path() / "archive").string() + "' && tar -cjf '" + archive.string() +
                           "' " + root)
                              .c_str()),
              0);
    const std::string body = read_file(archive);
    ScriptedReply reply;
    for (std::size_t at = 0; at < body.size(); at += 4096) reply.chunks.push_back(body.substr(at, 4096));
    reply.chunk_delay = delay;
    reply.content_length = body.size();
    server.on("GET", url.substr(url.find('/', url.find("//") + 2)), reply);
  }

  // Runs the child (through `wrapper`, when given) and returns its pid.
  pid_t start_child(const std::string& kind, std::vector<std::string> wrapper = {}) {
    ::setenv(kChildKind, kind.c_str(), 1);
    ::setenv(kChildData, data.c_str(), 1);
    ::setenv(kChildOrigin, server.base_url().c_str(), 1);
    // The child runs its one test whatever shard of the suite this process runs.
    wrapper.insert(wrapper.end(), {"env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "-u",
                                   "GTEST_SHARD_STATUS_FILE", "-u", "GTEST_OUTPUT"});
    wrapper.push_back(fs::read_symlink("/proc/self/exe").string());
    wrapper.push_back("--gtest_filter=InstallChild.RunsOnlyInAChildProcess");
    const pid_t pid = test_audio::spawn(wrapper, (work.path() / "child.out").string());
    ::unsetenv(kChildKind);
    ::unsetenv(kChildData);
    ::unsetenv(kChildOrigin);
    return pid;
  }
  // What the child printed: its outcome, then what it left, one line each.
  std::string outcome() {
    std::ifstream in(work.path() / "child.out");
    std::string line, out;
    while (std::getline(in, line)) {
      if (line == "OK" || line.starts_with("ERR:") || line.starts_with("LEFT:")) out += line + "\n";
    }
    fs::remove(work.path() / "child.out");
    return out;
  }
  std::string run_child(const std::string& kind, std::vector<std::string> wrapper = {}) {
    const pid_t pid = start_child(kind, std::move(wrapper));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return outcome();
  }
};

TEST_F(Interruption, KilledAnywhereLeavesNothingOrTheWhole) {
  // A runtime of many files and a model archive, of bytes that do not
  // compress: each takes a while to arrive, unpack and copy.
  std::mt19937 random(52);
  const auto blob = [&random](std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  const auto release = *sidecars::sidecar_release("sherpa-onnx", sidecars::build_os(), sidecars::build_arch());
  const fs::path runtime_root = work.path() / "archive" / "rt";
  fs::create_directories((runtime_root / release.binary_path).parent_path());
  std::ofstream(runtime_root / release.binary_path) << "program";
  fs::create_directories(work.path() / "archive" / "model" / "m");
  for (int i = 0; i < 200; ++i) {
    std::ofstream(runtime_root / ("lib-" + std::to_string(i) + ".so")) << blob(20000 + i);
    std::ofstream(work.path() / "archive" / "model" / "m" / ("part-" + std::to_string(i))) << blob(20000 + i);
  }
  serve("rt", release.download_url, std::chrono::milliseconds(0));
  serve("model", models::download_url(*models::find_local_model("sensevoice")), std::chrono::milliseconds(0));
  const auto runtime_files = files_of(runtime_root);
  const auto model_files = files_of(work.path() / "archive" / "model");
  const fs::path engine_dir = data / "sidecars" / "sherpa-onnx";
  const fs::path model_dir = data / "models" / "sensevoice";

  for (int delay = 100; delay <= 1600; delay += 150) {
    SCOPED_TRACE(delay);
    const pid_t runtime_child = start_child("runtime:sherpa-onnx");
    const pid_t model_child = start_child("model:sensevoice");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(runtime_child, SIGKILL);
    ::kill(model_child, SIGKILL);
    ::waitpid(runtime_child, nullptr, 0);
    ::waitpid(model_child, nullptr, 0);
    if (fs::exists(engine_dir / release.binary_path)) {
      auto installed = files_of(engine_dir);
      std::erase_if(installed, [](const auto& f) { return f.first.starts_with(".extract_tmp/"); });
      EXPECT_EQ(installed, runtime_files) << "a runtime that counts as installed is whole";
      fs::remove_all(engine_dir);
    }
    if (fs::exists(model_dir)) {
      EXPECT_EQ(files_of(model_dir / "model"), model_files) << "a model folder is whole";
      fs::remove_all(model_dir);
    }
  }
  fs::remove(work.path() / "child.out");
  // Over whatever the kills left behind, the next attempts install.
  std::ofstream(data / "models" / "sherpa-onnx-sensevoice.tar.bz2.part") << "stale";
  EXPECT_TRUE(run_child("runtime:sherpa-onnx").starts_with("OK\n"));
  EXPECT_TRUE(run_child("model:sensevoice").starts_with("OK\n"));
  auto installed = files_of(engine_dir);
  EXPECT_EQ(installed, runtime_files);
  EXPECT_EQ(files_of(model_dir / "model"), model_files);
  for (const auto& entry : fs::directory_iterator(data / "models")) EXPECT_EQ(entry.path().filename(), "sensevoice");
}

TEST_F(Interruption, FullFileSystemLeavesNoHalfInstall) {
  if (!test_audio::have_program("unshare") ||
      test_audio::run({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"", work.path().string()}) != 0) {
    GTEST_SKIP() << "a private tmpfs (unshare -rm) cannot be mounted here";
  }
  // The data folder is a 2 MiB tmpfs of the child's own.
  fs::create_directories(data);
  const std::vector<std::string> small_fs = {
      "unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\" && exec \"$@\"", data.string()};

  // The transfer: a 3 MiB model file.
  server.on("GET", "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", ScriptedReply{.body = std::string(3 << 20, 'w')});
  // The unpacking: a small archive of 3 MiB of zeros.
  fs::create_directories(work.path() / "archive" / "model");
  std::ofstream(work.path() / "archive" / "model" / "zeros") << std::string(3 << 20, '\0');
  serve("model", models::download_url(*models::find_local_model("sensevoice")), std::chrono::milliseconds(0));
  // The placing: 1.2 MiB unpacked fits once, not twice.
  const auto release = *sidecars::sidecar_release("sherpa-onnx", sidecars::build_os(), sidecars::build_arch());
  const fs::path runtime_root = work.path() / "archive" / "rt";
  fs::create_directories((runtime_root / release.binary_path).parent_path());
  std::ofstream(runtime_root / release.binary_path) << "program";
  std::ofstream(runtime_root / "lib" ) << std::string(1200 << 10, '\0');
  serve("rt", release.download_url, std::chrono::milliseconds(0));

  // No partial file, archive or staging folder is left; of the runtime, the
  // copies made before the disk filled may stay, never its program.
  struct Case {
    const char* kind;
    std::string left;
  };
  for (const Case& c : {Case{"model:whisper_base", "LEFT:models\n"}, Case{"model:sensevoice", "LEFT:models\n"},
                        Case{"runtime:sherpa-onnx", "LEFT:sidecars\nLEFT:sidecars/sherpa-onnx\n"}}) {
    SCOPED_TRACE(c.kind);
    std::string out = run_child(c.kind, small_fs);
    ASSERT_TRUE(out.starts_with("ERR:No space left on device\n")) << "the child said: " << out;
    out = out.substr(out.find('\n') + 1);
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line, "LEFT:sidecars/sherpa-onnx/" + release.binary_path);
      if (line.starts_with("LEFT:sidecars/sherpa-onnx/")) continue;  // the staging folder and copies
      kept += line + "\n";
    }
    EXPECT_EQ(kept, c.left);
  }
}

}  // namespace
}  // namespace dikto::stt::interruption
