#pragma once
// The local engines with real processes: the fake engine servers of
// tools/fake_engines installed as the runtimes of a data folder whose path
// holds blanks, quotes, "$(x)" and ";", started by the Linux launcher on a
// free loopback port. The fakes' script is set in the environment and taken
// back when the fixture goes.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/async/runtime.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "stt/lifecycle.hpp"
#include "stt/provider.hpp"
#include "stt/sidecars.hpp"
#include "support/audio_tools.hpp"
#include "support/loopback_port.hpp"
#include "temp_data_dir.hpp"

namespace dikto::stt::testing {

using test::free_loopback_port;

// The fake server program of the model's engine.
inline std::filesystem::path fake_engine_program(std::string_view model_id) {
  return *sidecars::engine_for_model(model_id) == "whisper-cpp" ? DIKTO_FAKE_WHISPER_SERVER : DIKTO_FAKE_SHERPA_SERVER;
}

// Installs the model's files, and the fake server as its engine's runtime (a
// link to the program).
inline void install_fake_engine(const std::filesystem::path& data_dir, std::string_view model_id) {
  install_model_files(data_dir, model_id);
  const auto binary = *sidecars::sidecar_binary_path(data_dir, *sidecars::engine_for_model(model_id));
  std::filesystem::create_directories(binary.parent_path());
  std::error_code ec;
  std::filesystem::remove(binary, ec);
  std::filesystem::create_symlink(fake_engine_program(model_id), binary);
}

// The script of the fakes started while it lives (FAKE_ENGINE_<name> in the
// environment, taken back at the end), and what they recorded.
class FakeEngineScript {
 public:
  FakeEngineScript() : record_(tmp_.path()) { set("RECORD", record_.string()); }
  ~FakeEngineScript() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }
  FakeEngineScript(const FakeEngineScript&) = delete;
  FakeEngineScript& operator=(const FakeEngineScript&) = delete;

  void set(const std::string& name, const std::string& value) {
    const std::string key = "FAKE_ENGINE_" + name;
    ::setenv(key.c_str(), value.c_str(), 1);
    names_.insert(key);
  }

  // What the last fake to start recorded of its start (and forgets it, so
  // the next start is seen afresh); null when none started in time.
  nlohmann::json started(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto file = record_ / "start.json";
    for (auto waited = std::chrono::milliseconds(0); waited < within; waited += std::chrono::milliseconds(10)) {
      std::ifstream in(file);
      const auto value = nlohmann::json::parse(in, nullptr, false);
      if (value.is_object()) {
        std::filesystem::remove(file);
        return value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  // A file the fakes recorded ("audio-1.bin"...).
  std::string recorded(const std::string& name) const {
    std::ifstream in(record_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path path_of(const std::string& name) const { return record_ / name; }

 private:
  test_audio::TempDir tmp_;
  std::filesystem::path record_;
  std::set<std::string> names_;
};

class FakeEngines {
 public:
  explicit FakeEngines(std::uint16_t port = free_loopback_port())
      : data_dir_(tmp_.path() / "data 'q' \"dq\" $(x); y" / "dikto") {
    engines_ = std::make_shared<lifecycle::LocalEngineState>(lifecycle::EngineEnvironment{
        .data_dir = data_dir_,
        .launcher = platform::linux_backend::make_posix_process_launcher(),
        .system = platform::linux_backend::make_linux_system_info(),
        .port = port,
    });
  }
  ~FakeEngines() { engines_.reset(); }
  FakeEngines(const FakeEngines&) = delete;
  FakeEngines& operator=(const FakeEngines&) = delete;

  const lifecycle::EnginesPtr& engines() const { return engines_; }
  // Drops the engine state, as the application does when it quits.
  void drop_engines() { engines_.reset(); }
  async::Runtime& runtime() { return runtime_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::uint16_t port() const { return engines_->env.port; }

  void script(const std::string& name, const std::string& value) { script_.set(name, value); }
  nlohmann::json started() { return script_.started(); }
  void install(std::string_view model_id) const { install_fake_engine(data_dir_, model_id); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.spawn_future(std::move(task)).get();
  }

 private:
  test_audio::TempDir tmp_;
  FakeEngineScript script_;
  std::filesystem::path data_dir_;
  async::Runtime runtime_{{.worker_threads = 2}};
  lifecycle::EnginesPtr engines_;
};

// The Local server-down error, which the pipeline's retry step recognises.
inline bool is_server_down(const SttFailure& failure) {
  if (!failure.error) return false;
  const auto* local = std::get_if<SttError::Local>(&failure.error->kind);
  return local != nullptr && local->server_down && failure.message == "Local server error (server_down: true)";
}

// A process that still exists (a zombie too).
inline bool process_exists(std::uint32_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace dikto::stt::testing
