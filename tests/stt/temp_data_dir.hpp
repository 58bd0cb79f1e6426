#pragma once
// A fresh per-user local data folder for one test ("dikto" in a new temporary
// folder), removed afterwards. Helpers install fake local models and engine
// runtimes into it.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "stt/models.hpp"
#include "stt/sidecars.hpp"
#include "support/temp_dir.hpp"

namespace dikto::stt::testing {

namespace fs = std::filesystem;

// Puts the files of an unpacked model where an install leaves them: for an
// archive model its layout's files in the one subfolder "model" (tokens.txt
// with model.int8.onnx and model.onnx, the transducer's encoder, decoder and
// joiner, or Moonshine's four), for whisper_base the model file.
inline void install_model_files(const fs::path& data_dir, std::string_view id) {
  const models::LocalModelInfo* info = models::find_local_model(id);
  const fs::path path = *models::model_path(data_dir, id, *info);
  if (!info->file_name.ends_with(".tar.bz2")) {
    std::ofstream(path) << "ggml";
    return;
  }
  std::vector<std::string> files = {"tokens.txt"};
  if (id == "sensevoice") files.insert(files.end(), {"model.int8.onnx", "model.onnx"});
  if (id == "parakeet_tdt_06b") files.insert(files.end(), {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"});
  if (id == "moonshine_small") {
    files.insert(files.end(),
                 {"preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx", "cached_decode.int8.onnx"});
  }
  fs::create_directories(path / "model");
  for (const std::string& f : files) std::ofstream(path / "model" / f) << f;
}

class TempDataDir {
 public:
  // The root is not made: a test may put a file in its place.
  TempDataDir() : root_(temp_.path() / "data") {}

  const fs::path& root() const { return root_; }
  // The local data folder.
  fs::path dir() const { return root_ / "dikto"; }

  // Puts the model where an install leaves it (an empty folder for an archive
  // model, a one-byte file otherwise).
  void install_model(std::string_view id) const {
    const models::LocalModelInfo* info = models::find_local_model(id);
    const fs::path path = *models::model_path(dir(), id, *info);
    if (info->file_name.ends_with(".tar.bz2")) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << "x";
    }
  }

  void install_model_files(std::string_view id) const { testing::install_model_files(dir(), id); }

  // Puts an empty server program of the model's engine in place.
  void install_runtime_for(std::string_view model_id) const {
    const fs::path binary = *sidecars::sidecar_binary_path(dir(), *sidecars::engine_for_model(model_id));
    fs::create_directories(binary.parent_path());
    std::ofstream(binary) << "";
  }

 private:
  dikto::testing::TempDir temp_{"dikto-data"};
  fs::path root_;
};

}  // namespace dikto::stt::testing
