// Installing engine runtimes and models from the loopback fake server, then
// running the installed fake engine server.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/http/endpoints.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "stt/engine_status.hpp"
#include "stt/model_download.hpp"
#include "stt/runtime_install.hpp"
#include "fake_engines.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::stt {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::ScriptedReply;

// Tests that engine runtimes and models downloaded from a loopback fake HTTP server are unpacked
// into the data folder, and that the installed fake engine then starts, reports its status and
// memory, and stops. The fixture points the GitHub endpoint at the fake server in SetUp and resets
// endpoints in TearDown, so download URLs resolve to that server. serve_tar packs a work-folder
// tree with the system tar and registers the bytes under the URL's path. A digest test shows that
// a wrong SHA-256 installs nothing while the right one installs, and a table test checks the
// runtime status JSON for each OS and CPU; read_file returns a whole file's bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns std::system's status, so 0 means the shell command succeeded, which the tar and zip
// steps assert.
int run(const std::string& command) { return std::system(command.c_str()); }

// Each test gets its own fake server, fake engine state, recording event sink and temporary work
// folder.
struct InstallFixture : ::testing::Test {
  FakeHttpServer server;
  testing::FakeEngines fake;
  platform::SimEventSink events;
  dikto::testing::TempDir work{"dikto-archives"};

  void SetUp() override { http::set_endpoint(http::Service::GitHub, server.base_url()); }
  void TearDown() override { http::reset_endpoints(); }

  // The context holds pointers into this fixture, so it is valid only while the fixture lives.
  download::InstallContext context() { return {&fake.runtime(), &events, fake.data_dir()}; }

  // A tar.bz2 of `root` (a folder in the work folder), served at the path of `url`.
  void serve_tar(const std::string& root, const std::string& url) {
    const fs::path archive = work.path() / (root + ".tar.bz2");
    // tar runs from inside the work folder so the archive holds `root` as its single top-level
    // folder rather than absolute paths.
    ASSERT_EQ(run("cd '" + work.path().string() + "' && tar -cjf '" + archive.string() + "' " + root), 0);
    server.on("GET", url.substr(url.find('/', url.find("//") + 2)), ScriptedReply{.body = read_file(archive)});
  }
};

TEST_F(InstallFixture, RuntimeAndModelInstalledThenRun) {
  // The runtime: the fake sherpa server under one root folder.
  const auto release = *sidecars::sidecar_release("sherpa-onnx", sidecars::build_os(), sidecars::build_arch());
  // The program goes at the release's own binary_path inside the root folder, so the archive has
  // the layout the installer looks for.
  const fs::path bin = work.path() / "sherpa-release" / fs::path(release.binary_path);
  fs::create_directories(bin.parent_path());
  // The copied program is the fake sherpa server, which records how it was started when the engine
  // is run later.
  fs::copy_file(testing::fake_engine_program("sensevoice"), bin);
  // A plain extra file shows that the installer keeps every file of the archive, not just the
  // program.
  std::ofstream(work.path() / "sherpa-release" / "README") << "runtime";
  serve_tar("sherpa-release", release.download_url);
  // The model: tokens and the SenseVoice file under one root folder.
  fs::create_directories(work.path() / "sv-model");
  std::ofstream(work.path() / "sv-model" / "tokens.txt") << "tokens";
  std::ofstream(work.path() / "sv-model" / "model.int8.onnx") << "onnx";
  // The URL comes from the model's own entry, so the archive is served exactly where the
  // downloader will ask.
  serve_tar("sv-model", models::download_url(*models::find_local_model("sensevoice")));

  auto binary = fake.run(sidecars::download_runtime(context(), "sherpa-onnx", release, CancellationToken{}));
  ASSERT_TRUE(binary) << binary.error();
  EXPECT_TRUE(sidecars::is_sidecar_installed(fake.data_dir(), "sherpa-onnx"));
  // Masking with perms::all drops special bits, leaving only the 0755 mode the install sets on the
  // program.
  EXPECT_EQ(fs::status(*binary).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  const fs::path engine_dir = fake.data_dir() / "sidecars" / "sherpa-onnx";
  EXPECT_EQ(read_file(engine_dir / "README"), "runtime");
  // Both the staging folder and the downloaded archive must be gone after a successful install.
  EXPECT_FALSE(fs::exists(engine_dir / ".extract_tmp"));
  EXPECT_FALSE(fs::exists(engine_dir / "archive.tar.bz2"));
  EXPECT_FALSE(events.events_named("sidecar-download-progress").empty());

  auto model = fake.run(models::download_model_archive(context(), "sensevoice", CancellationToken{}));
  ASSERT_TRUE(model) << model.error();
  // The archive's root folder is kept inside the model folder, hence the extra "sv-model" step in
  // the path.
  EXPECT_EQ(read_file(*model / "sv-model" / "tokens.txt"), "tokens");
  // Only the "sensevoice" entry may remain in the models folder.
  for (const auto& entry : fs::directory_iterator(fake.data_dir() / "models")) {
    EXPECT_EQ(entry.path().filename(), "sensevoice") << "no archive, partial or staging folder is left";
  }

  ASSERT_TRUE(fake.run(lifecycle::start_sidecar(fake.engines(), "sensevoice")));
  ASSERT_TRUE(fake.started().is_object()) << "the placed program ran";
  const auto status = nlohmann::json::parse(fake.run(lifecycle::model_status_json(fake.engines())));
  EXPECT_EQ(status["sensevoice"]["status"], "Running");
  // The pid comes from the live process table entry, read under its lock.
  const std::uint32_t pid = fake.engines()->processes.lock_blocking()->at("sensevoice").handle->pid();
  std::string ps(32, '\0');
  // "ps -o rss=" prints the resident size in KiB with no header; at most 32 bytes are read and the
  // buffer is cut to the count read.
  FILE* pipe = ::popen(("ps -o rss= -p " + std::to_string(pid)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  ps.resize(std::fread(ps.data(), 1, ps.size(), pipe));
  ::pclose(pipe);
  // KiB to bytes; stod skips the leading spaces ps pads with.
  const double expected = std::stod(ps) * 1024;
  const double rss = status["sensevoice"]["rss_bytes"].get<double>();
  // A 10% margin allows for the memory changing between the status read and the ps read.
  EXPECT_NEAR(rss, expected, expected * 0.1);
  // A model with no running server reports a null memory size.
  EXPECT_TRUE(status["whisper_base"]["rss_bytes"].is_null());

  ASSERT_TRUE(fake.run(lifecycle::stop_sidecar(fake.engines(), "sensevoice")));
  EXPECT_EQ(nlohmann::json::parse(fake.run(lifecycle::model_status_json(fake.engines())))["sensevoice"]["status"],
            "Stopped");
}

TEST_F(InstallFixture, DigestMismatchInstallsNothing) {
  // The Windows release is taken whatever the host is, so the archive is a zip built here with the
  // zip tool.
  auto release = *sidecars::sidecar_release("whisper-cpp", "windows", "x86_64");
  fs::create_directories(work.path() / "w");
  std::ofstream(work.path() / "w" / "whisper-server.exe") << "server";
  ASSERT_EQ(run("cd '" + work.path().string() + "/w' && zip -q ../w.zip whisper-server.exe"), 0);
  const std::string body = read_file(work.path() / "w.zip");
  // The served path is the release URL with the fake server's base URL cut from its front.
  server.on("GET", release.download_url.substr(server.base_url().size()), ScriptedReply{.body = body});
  // Sixty-four hex characters form a well-shaped digest that does not match the archive.
  release.sha256 = std::string(64, 'a');
  auto installed = fake.run(sidecars::download_runtime(context(), "whisper-cpp", release, CancellationToken{}));
  ASSERT_FALSE(installed);
  // The error gives the expected digest first, then the one computed from the downloaded bytes.
  EXPECT_EQ(installed.error(), "SHA-256 mismatch: expected " + std::string(64, 'a') + ", got " +
                                   *download::sha256_file(work.path() / "w.zip"));
  const fs::path engine_dir = fake.data_dir() / "sidecars" / "whisper-cpp";
  // The engine folder is left present but empty.
  EXPECT_TRUE(fs::is_empty(engine_dir)) << "no archive, partial file or program";

  // Retrying with the real digest against the same reply shows the failed attempt left nothing
  // that blocks a later install.
  release.sha256 = *download::sha256_file(work.path() / "w.zip");
  ASSERT_TRUE(fake.run(sidecars::download_runtime(context(), "whisper-cpp", release, CancellationToken{})));
  EXPECT_EQ(read_file(engine_dir / "whisper-server.exe"), "server");
}

// For each case a fresh engine state is built for the given OS and CPU; Sherpa is expected on
// Windows and macOS, whisper only on Windows, and neither on Linux riscv64.
TEST(RuntimeStatus, PerPlatform) {
  testing::TempDataDir data;
  struct Case {
    std::string os, arch;
    bool sherpa, whisper;
  };
  for (const Case& c : {Case{"windows", "x86_64", true, true}, Case{"macos", "arm64", true, false},
                        Case{"linux", "riscv64", false, false}}) {
    auto engines = std::make_shared<lifecycle::LocalEngineState>(
        lifecycle::EngineEnvironment{.data_dir = data.dir(), .os = c.os, .arch = c.arch});
    // A one-worker runtime per case; get() blocks until the statuses are computed.
    async::Runtime runtime{{.worker_threads = 1}};
    const auto statuses = runtime.spawn_future(lifecycle::runtime_statuses(engines)).get();
    const std::string json = lifecycle::runtime_status_json(statuses);
    // An available engine has a JSON null reason; otherwise the reason is the quoted message.
    const auto reason = [](bool available, const char* text) {
      return available ? std::string("null") : "\"" + std::string(text) + "\"";
    };
    // The exact string fixes key order, engine order and each engine's dependent model list;
    // "installed" is false because the data folder has no runtimes.
    EXPECT_EQ(json,
              "[{\"sidecar_id\":\"sherpa-onnx\",\"installed\":false,\"available_on_platform\":" +
                  std::string(c.sherpa ? "true" : "false") + ",\"unavailable_reason\":" +
                  reason(c.sherpa, "No Sherpa-ONNX build for this OS or CPU.") +
                  ",\"dependent_model_ids\":[\"sensevoice\",\"parakeet_tdt_06b\",\"moonshine_small\"],"
                  "\"downloading\":false},{\"sidecar_id\":\"whisper-cpp\",\"installed\":false,"
                  "\"available_on_platform\":" +
                  std::string(c.whisper ? "true" : "false") + ",\"unavailable_reason\":" +
                  reason(c.whisper,
                         "Official Whisper.cpp CLI builds are not published for this OS. Use Sherpa-ONNX for "
                         "on-device speech on this computer.") +
                  ",\"dependent_model_ids\":[\"whisper_base\"],\"downloading\":false}]")
        << c.os;
  }
}

}  // namespace
}  // namespace dikto::stt
