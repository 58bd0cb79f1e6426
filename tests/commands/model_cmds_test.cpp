// The local-engine commands on sim processes: starting, stopping and the
// status of the engine servers, downloads with their cancellation (from the
// loopback fake server), and the removal of models and runtimes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/http/endpoints.hpp"
#include "harness.hpp"
#include "stt/lifecycle.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
using testing::error;
using testing::Harness;
using testing::ok;

// Fixture holding a harness and its local data directory. data can read h because members are
// initialised in declaration order.
struct ModelCommands : ::testing::Test {
  Harness h;
  fs::path data = h.t.state->local_data_dir;

  // Endpoint overrides are global, so they are reset after each test to keep the fake server's
  // address out of later tests.
  void TearDown() override { http::reset_endpoints(); }

  // Both lookups are dereferenced unchecked, so only known model ids may be passed.
  fs::path model_path(const std::string& id) {
    return *stt::models::model_path(data, id, *stt::models::find_local_model(id));
  }
  // Puts an installed model on disk. Archive models become a directory whose m subfolder holds a
  // tokens file and an int8 ONNX file; single-file models become one small file.
  void install_model(const std::string& id) {
    const fs::path path = model_path(id);
    if (stt::models::is_archive(*stt::models::find_local_model(id))) {
      fs::create_directories(path / "m");
      for (const char* f : {"tokens.txt", "model.int8.onnx"}) std::ofstream(path / "m" / f) << f;
    } else {
      std::ofstream(path) << "ggml";
    }
  }
  // Creates an empty file at the engine's sidecar binary path, which the commands count as an
  // installed runtime.
  void install_runtime(const std::string& engine) {
    const fs::path binary = *stt::sidecars::sidecar_binary_path(data, engine);
    fs::create_directories(binary.parent_path());
    std::ofstream(binary) << "";
  }
  // Builds a one-key JSON object without escaping, so the value must hold no quotes or
  // backslashes.
  std::string json_arg(const char* key, const std::string& value) { return "{\"" + std::string(key) + "\":\"" + value + "\"}"; }
  platform::InvokeResponse call_model(const char* command, const std::string& id) {
    return h.call(command, json_arg("modelId", id));
  }
};

// Renders one model's status object with keys in alphabetical order, as the reply serialises them.
// rss and err are raw JSON, so a missing figure is null and an error a quoted string.
std::string record(bool installed, const char* label, const char* languages, const char* quality,
                   const std::string& rss, int size, const char* status, const std::string& err = "null") {
  return std::string("{\"download_progress\":null,\"error\":") + err + ",\"installed\":" + (installed ? "true" : "false") +
         ",\"label\":\"" + label + "\",\"languages\":\"" + languages + "\",\"quality\":\"" + quality +
         "\",\"rss_bytes\":" + rss + ",\"size_mb\":" + std::to_string(size) + ",\"status\":\"" + status + "\"}";
}

TEST_F(ModelCommands, ServersAndTheirStatus) {
  // With nothing installed, every known model is listed by id in alphabetical order, as
  // NotInstalled with no memory figure.
  EXPECT_EQ(h.call("get_model_status"),
            ok("{\"moonshine_small\":" + record(false, "Moonshine Small", "English", "Fastest", "null", 103, "NotInstalled") +
               ",\"parakeet_tdt_06b\":" +
               record(false, "Parakeet TDT 0.6B", "English", "High accuracy", "null", 460, "NotInstalled") +
               ",\"sensevoice\":" +
               record(false, "SenseVoice Small", "50+ languages", "Fast", "null", 150, "NotInstalled") +
               ",\"whisper_base\":" +
               record(false, "Whisper Base", "99+ languages", "Good quality", "null", 142, "NotInstalled") + "}"));
  EXPECT_EQ(h.t.system_info->memory_queries(), 0) << "no server, no memory query";

  install_model("sensevoice");
  install_runtime("sherpa-onnx");
  install_model("whisper_base");
  // An unknown id reads as not installed.
  EXPECT_EQ(call_model("start_local_model", "nope"), error("Model not installed"));
  ASSERT_EQ(call_model("start_local_model", "sensevoice"), ok("null"));
  // A second start of a running model launches no new process.
  ASSERT_EQ(call_model("start_local_model", "sensevoice"), ok("null"));
  ASSERT_EQ(h.t.launcher->processes().size(), 1u) << "a running server is kept";
  // The system info reports this resident size for the server's pid, and the status shows it as
  // rss_bytes.
  h.t.system_info->set_resident_memory(h.t.launcher->processes().back()->pid(), 123456789);
  const auto status = h.call("get_model_status");
  // sensevoice has its model and runtime and runs. whisper_base has its model but was not started,
  // so it is Stopped.
  EXPECT_NE(status.json.find("\"sensevoice\":" + record(true, "SenseVoice Small", "50+ languages", "Fast",
                                                        "123456789", 150, "Running")),
            std::string::npos)
      << status.json;
  EXPECT_NE(status.json.find("\"whisper_base\":" + record(true, "Whisper Base", "99+ languages", "Good quality", "null",
                                                          142, "Stopped")),
            std::string::npos)
      << status.json;
  // Memory is queried only for the running server.
  EXPECT_EQ(h.t.system_info->memory_queries(), 1);

  // A restart whose stop fails starts nothing.
  h.t.launcher->processes().back()->fail_terminate("no such process");
  EXPECT_EQ(call_model("restart_local_model", "sensevoice"), error("Failed to kill sidecar: no such process"));
  // The process list still holds one entry, so the restart launched nothing after the failed stop.
  EXPECT_EQ(h.t.launcher->processes().size(), 1u);
  EXPECT_EQ(call_model("restart_local_model", "sensevoice"), ok("null")) << "from Stopped: the start runs";
  EXPECT_EQ(h.t.launcher->processes().size(), 2u);
  EXPECT_EQ(call_model("stop_local_model", "sensevoice"), ok("null"));
  EXPECT_EQ(call_model("stop_local_model", "sensevoice"), ok("null")) << "nothing to stop";

  // A failed start shows its message.
  EXPECT_EQ(call_model("start_local_model", "whisper_base"), error("Install the runtime first"));
  EXPECT_NE(h.call("get_model_status").json.find(record(true, "Whisper Base", "99+ languages", "Good quality", "null",
                                                        142, "Error", "\"Install the runtime first\"")),
            std::string::npos);
  ASSERT_EQ(call_model("start_local_model", "sensevoice"), ok("null"));
  h.t.launcher->processes().back()->fail_terminate("denied");
  // The reply is null and the process table ends empty, even though terminating one process fails.
  EXPECT_EQ(h.call("stop_all_local_models"), ok("null"));
  EXPECT_TRUE(h.t.state->local_engines->processes.lock_blocking()->empty());
}

TEST_F(ModelCommands, DownloadsAndCancellation) {
  // Both download services are pointed at the local fake server through the endpoint overrides.
  test::FakeHttpServer server;
  http::set_endpoint(http::Service::HuggingFace, server.base_url());
  http::set_endpoint(http::Service::GitHub, server.base_url());
  // The request path the whisper_base download is expected to use.
  const std::string path = "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin";

  struct Refusal {
    const char* command;
    std::string args;
    std::string error;
  };
  // Each refusal happens before any request: a model whose runtime is missing, unknown ids, and a
  // target spelled "Model" rather than "model".
  for (const Refusal& r : {Refusal{"download_model", json_arg("modelType", "whisper_base"), "install_runtime_first"},
                           Refusal{"download_model", json_arg("modelType", "nope"), "Unknown model: nope"},
                           Refusal{"install_runtime", json_arg("sidecarId", "nope"), "Engine not available on this platform"},
                           Refusal{"cancel_download", R"({"target":"Model","id":"x"})",
                                   "Invalid target; use 'runtime' or 'model'"}}) {
    EXPECT_EQ(h.call(r.command, r.args), error(r.error)) << r.command << " " << r.args;
  }
  // Cancelling when nothing is downloading replies false.
  EXPECT_EQ(h.call("cancel_download", R"({"target":"model","id":"whisper_base"})"), ok("false"));
  install_runtime("whisper-cpp");
  EXPECT_EQ(h.call("install_runtime", json_arg("sidecarId", "whisper-cpp")), ok("null")) << "installed: nothing to do";
  // The installed runtime was not fetched, so the server has seen no request yet.
  EXPECT_EQ(server.request_count(), 0u);

  // A transfer that stalls after its first chunk, cancelled.
  test::ScriptedReply stalled;
  stalled.chunks = {"first"};
  stalled.hold_open = true;
  // One chunk is sent and the connection held open, so the download stays in progress until
  // cancelled.
  server.on("GET", path, stalled);
  // h.send does not wait for the answer, so the test can act while the download runs.
  auto first = h.send(testing::message("download_model", json_arg("modelType", "whisper_base")));
  const fs::path part = data / "models" / "ggml-whisper-base.bin.part";
  // Polls for up to about five seconds, 500 times 10 ms, for the first progress event.
  for (int i = 0; i < 500 && h.t.pages->events_named("model-download-progress").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(h.t.pages->events_named("model-download-progress").size(), 1u);
  // A second download of the same model is refused while the first holds its key.
  EXPECT_EQ(h.call("download_model", json_arg("modelType", "whisper_base")),
            error("already_downloading:model:whisper_base"));
  // A model download does not show up as a runtime download.
  EXPECT_EQ(h.call("get_runtime_status").json.find("\"downloading\":true"), std::string::npos);
  EXPECT_EQ(h.call("cancel_download", R"({"target":"model","id":"whisper_base"})"), ok("true"));
  // At once a new download, which waits for the cancelled one's clean-up.
  server.on("GET", path, test::ScriptedReply{.body = "whole model"});
  auto second = h.send(testing::message("download_model", json_arg("modelType", "whisper_base")));
  // The cancelled call answers "cancelled", and the second completes once the first has cleaned
  // up.
  EXPECT_EQ(h.answer_of(*first), error("cancelled"));
  EXPECT_EQ(h.answer_of(*second), ok("null"));
  std::ifstream in(model_path("whisper_base"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole model");
  // The partial file used during the transfer is gone, and the finished model file holds the body.
  EXPECT_FALSE(fs::exists(part));
  // The last progress event reports the 11-byte body in full, at 100 percent.
  EXPECT_EQ(h.t.pages->events_named("model-download-progress").back().payload,
            R"({"model_type":"whisper_base","downloaded_bytes":11,"total_bytes":11,"percent":100.0})");
  EXPECT_EQ(h.call("download_model", json_arg("modelType", "whisper_base")), ok("null")) << "already there";
  // An installed model is not fetched again, so the server saw two requests: the stalled one and
  // the complete one.
  EXPECT_EQ(server.request_count(), 2u);

  // A failed transfer leaves no partial file, and the key is free again.
  fs::remove(model_path("whisper_base"));
  server.on("GET", path, test::ScriptedReply{.status = 404});
  // A 404 reply becomes an error carrying the status text.
  EXPECT_EQ(h.call("download_model", json_arg("modelType", "whisper_base")), error("Download failed: 404 Not Found"));
  EXPECT_FALSE(fs::exists(part));
  // The download key is released, so a later download may start.
  EXPECT_FALSE(h.t.state->local_engines->downloads.lock_blocking()->contains("model:whisper_base"));
}

TEST_F(ModelCommands, RemovalOfRuntimesAndModels) {
  install_runtime("sherpa-onnx");
  install_runtime("whisper-cpp");
  install_model("sensevoice");
  install_model("moonshine_small");
  install_model("whisper_base");
  // A partial file left from an earlier download, which deleting the model must also remove.
  std::ofstream(data / "models" / "ggml-whisper-base.bin.part") << "left over";
  auto& engines = h.t.state->local_engines;
  // A directory beside the sidecars that must survive the "../x" id.
  const fs::path canary = data / "x";
  fs::create_directories(canary);

  // Steps run in order on shared disk state, and before sets up in-flight downloads when a step
  // needs them.
  struct Step {
    std::function<void()> before;
    const char* command;
    std::string args;
    platform::InvokeResponse reply;
  };
  // uninstall_runtime names the models of that engine that must go first, and uninstall_sidecar
  // resolves the engine from a model id. A pending model download blocks removal, as does a
  // download of the runtime itself. Removing something already gone replies null.
  const std::vector<Step> steps = {
      {{}, "uninstall_runtime", json_arg("sidecarId", "sherpa-onnx"), error("remove_models_first:sensevoice,moonshine_small")},
      {{}, "uninstall_sidecar", json_arg("modelId", "whisper_base"), error("remove_models_first:whisper_base")},
      {{}, "uninstall_sidecar", json_arg("modelId", "nope"), error("No engine for model nope")},
      {{}, "uninstall_runtime", json_arg("sidecarId", "../x"), error("Invalid sidecar id")},
      {{}, "delete_local_model", json_arg("modelId", "nope"), error("Unknown model")},
      {{}, "delete_local_model", json_arg("modelId", "sensevoice"), ok("null")},
      {{}, "delete_local_model", json_arg("modelId", "moonshine_small"), ok("null")},
      {[&] { (void)engines->downloads.lock_blocking()->emplace("model:parakeet_tdt_06b", CancellationToken{}); },
       "uninstall_runtime", json_arg("sidecarId", "sherpa-onnx"), error("remove_models_first:parakeet_tdt_06b")},
      {[&] {
         auto downloads = engines->downloads.lock_blocking();
         downloads->clear();
         downloads->emplace("runtime:sherpa-onnx", CancellationToken{});
       },
       "uninstall_runtime", json_arg("sidecarId", "sherpa-onnx"), error("runtime_downloading")},
      {[&] { engines->downloads.lock_blocking()->clear(); }, "uninstall_runtime", json_arg("sidecarId", "sherpa-onnx"),
       ok("null")},
      {{}, "uninstall_runtime", json_arg("sidecarId", "sherpa-onnx"), ok("null")},
      {{}, "delete_local_model", json_arg("modelId", "whisper_base"), ok("null")},
      {{}, "delete_local_model", json_arg("modelId", "whisper_base"), ok("null")},
      {{}, "uninstall_sidecar", json_arg("modelId", "whisper_base"), ok("null")},
  };
  for (const Step& step : steps) {
    if (step.before) step.before();
    EXPECT_EQ(h.call(step.command, step.args), step.reply) << step.command << " " << step.args;
  }
  // The id that climbs out of the sidecars directory removed nothing outside it.
  EXPECT_TRUE(fs::exists(canary)) << "an id that climbs out removes nothing";
  EXPECT_FALSE(fs::exists(data / "sidecars" / "sherpa-onnx"));
  EXPECT_FALSE(fs::exists(data / "sidecars" / "whisper-cpp"));
  EXPECT_TRUE(fs::is_empty(data / "models")) << "models, left-over partial file and archive removed";
  // No model reports Stopped, since none is installed any more.
  EXPECT_EQ(h.call("get_model_status").json.find("\"status\":\"Stopped\""), std::string::npos);
}

}  // namespace
}  // namespace dikto::commands
