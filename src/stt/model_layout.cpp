/*
 * Finds an unpacked model's root folder by where tokens.txt sits, finds .onnx files by name
 * prefix, and from these builds the sherpa-onnx server's arguments. sherpa_server_args expects a
 * root that find_model_root has already found. It tries the layouts in a fixed order (Moonshine,
 * then SenseVoice, then transducer), and each layout is probed on disk through present or
 * find_onnx_file.
 */
#include "stt/model_layout.hpp"

#include <array>
#include <optional>
#include <system_error>

namespace dikto::stt::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTokens = "tokens.txt";

// Any error during the check counts as absent; the error_code overload keeps the check from
// throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string option(std::string_view name, const fs::path& value) {
  std::string out(name);
  out.append(value.native());
  return out;
}

}  // namespace

Result<fs::path> find_model_root(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail("Model path is not a directory");
  if (present(path / kTokens)) return path;

  fs::directory_iterator it(path, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read is skipped, and the listing ends
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) folders.push_back(it->path());
  }
  // Only a lone subfolder is searched, and regular files beside it do not count. With two
  // subfolders the call fails, even when one of them holds tokens.txt.
  if (folders.size() == 1 && present(folders.front() / kTokens)) return folders.front();
  return fail("Could not find tokens.txt in model directory or its subdir");
}

Result<fs::path> find_onnx_file(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step of the listing is an error here, where find_model_root would just stop
    // listing.
    if (ec) return fail(ec.message());
    const fs::path& entry = it->path();
    const fs::path name = entry.filename();
    // The stem test is a plain prefix. For "encoder.int8.onnx" the extension is ".onnx" and the
    // stem is "encoder.int8", so it matches. "encoderX.onnx" would match too.
    if (name.extension() == ".onnx" && name.stem().native().starts_with(prefix)) return entry;
  }
  if (ec) return fail(ec.message());
  std::string message = "No ";
  message.append(prefix).append("*.onnx found in ").append(dir.native());
  return fail(std::move(message));
}

Result<std::vector<std::string>> sherpa_server_args(const fs::path& root, std::uint16_t port) {
  const fs::path tokens = root / kTokens;
  if (!present(tokens)) return fail("tokens.txt not found in " + root.native());
  std::vector<std::string> args = {"--port=" + std::to_string(port), option("--tokens=", tokens)};

  // Moonshine: all four files, or the next layout.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMoonshine = {{
      {"preprocess", "--moonshine-preprocessor="},
      {"encode", "--moonshine-encoder="},
      {"uncached_decode", "--moonshine-uncached-decoder="},
      {"cached_decode", "--moonshine-cached-decoder="},
  }};
  std::vector<std::string> moonshine;
  for (const auto& [prefix, name] : kMoonshine) {
    auto file = find_onnx_file(root, prefix);
    // The first missing Moonshine file stops the search. The partial list is then dropped, so a
    // folder with three of the four files falls through to SenseVoice.
    if (!file) break;
    moonshine.push_back(option(name, *file));
  }
  if (moonshine.size() == kMoonshine.size()) {
    args.insert(args.end(), moonshine.begin(), moonshine.end());
    return args;
  }

  // SenseVoice: the int8 model wins.
  for (std::string_view file : {"model.int8.onnx", "model.onnx"}) {
    if (present(root / file)) {
      args.push_back(option("--sense-voice-model=", root / file));
      return args;
    }
  }

  // Transducer: the first missing file ends the call.
  for (std::string_view part : {"encoder", "decoder", "joiner"}) {
    auto file = find_onnx_file(root, part);
    // The error is find_onnx_file's own text, such as "No joiner*.onnx found in <root>", and the
    // arguments gathered so far are discarded.
    if (!file) return std::unexpected(std::move(file.error()));
    args.push_back(option("--" + std::string(part) + "=", *file));
  }
  return args;
}

}  // namespace dikto::stt::models
