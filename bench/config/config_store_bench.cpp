// Loading and saving a large config.json (large_settings.hpp) through the
// settings store, beside a program that reads the same file, parses it into a
// generic JSON tree, dumps it and writes it back through the same temporary
// file, flush and rename. The folder is in /dev/shm when there is one, so that
// the figures show the work of the program rather than of the disk.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "config/codec/app_config_codec.hpp"
#include "config/store.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "large_settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dikto;

// A configuration folder holding the large config.json; log records are
// dropped so the terminal costs nothing.
struct LargeConfigDir {
  fs::path dir;
  fs::path file;
  std::size_t bytes = 0;
  LargeConfigDir() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "dikto-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "config.json";
    log::set_sink(nullptr);
    std::string text;
    config::serialize_app_config_pretty(bench::large_settings(), text);
    (void)files::write_atomic(file, text);
    // One load and save bring the file to what the store writes, so that the
    // loads measured take the path of a current file (no write-back).
    if (auto store = config::load_config(dir, false)) (void)config::save_config(*store, store->config, false);
    bytes = fs::file_size(file);
  }
  ~LargeConfigDir() {
    log::reset_sinks();
    fs::remove_all(dir);
  }
};

void BM_StoreLoadConfig(benchmark::State& state) {
  LargeConfigDir d;
  for (auto _ : state) {
    auto store = config::load_config(d.dir, false);
    if (!store) state.SkipWithError(store.error().c_str());
    benchmark::DoNotOptimize(store);
  }
  state.counters["file_bytes"] = static_cast<double>(d.bytes);
}
BENCHMARK(BM_StoreLoadConfig)->Unit(benchmark::kMillisecond);

void BM_StoreLoadAndSaveConfig(benchmark::State& state) {
  LargeConfigDir d;
  for (auto _ : state) {
    auto store = config::load_config(d.dir, false);
    if (!store) {
      state.SkipWithError(store.error().c_str());
      break;
    }
    if (auto saved = config::save_config(*store, store->config, false); !saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(d.bytes);
}
BENCHMARK(BM_StoreLoadAndSaveConfig)->Unit(benchmark::kMillisecond);

// The comparison program: the usual way to read and rewrite a JSON file.
void BM_NlohmannLoadAndSave(benchmark::State& state) {
  LargeConfigDir d;
  for (auto _ : state) {
    std::ifstream in(d.file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto value = nlohmann::json::parse(text);
    const std::string out = value.dump(2);
    const fs::path tmp = files::temp_twin(d.file);
    if (!files::write_synced(tmp, out, true) || !files::replace_file(tmp, d.file)) {
      state.SkipWithError("write failed");
    }
  }
  state.counters["file_bytes"] = static_cast<double>(d.bytes);
}
BENCHMARK(BM_NlohmannLoadAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
