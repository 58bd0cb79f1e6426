#pragma once
// Where the files of an unpacked local model sit, and the command line of the
// sherpa-onnx server for them. The layout is read from the files present,
// never from the model id; nothing is cached.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::stt::models {

// The folder that holds "tokens.txt": the model folder itself, or its only
// subfolder (one level deep). Errors: "Model path is not a directory",
// "Could not find tokens.txt in model directory or its subdir", or the text
// of a failed listing.
Result<std::filesystem::path> find_model_root(const std::filesystem::path& path);

// The first entry of `dir`, in listing order, whose extension is exactly
// "onnx" and whose stem starts with `prefix` ("encoder" finds
// encoder.int8.onnx and encoder-epoch-99.onnx). Error: "No <prefix>*.onnx
// found in <dir>", or the text of a failed listing.
Result<std::filesystem::path> find_onnx_file(const std::filesystem::path& dir, std::string_view prefix);

// The arguments of the sherpa-onnx server for a model root and a port, by the
// files present: the Moonshine four, else model.int8.onnx or model.onnx
// (SenseVoice), else encoder, decoder and joiner (transducer). Each is one
// "--name=value" string; paths are passed as the file system holds them.
// Errors: "tokens.txt not found in <root>", or the first missing transducer
// file's.
Result<std::vector<std::string>> sherpa_server_args(const std::filesystem::path& root, std::uint16_t port);

}  // namespace dikto::stt::models
