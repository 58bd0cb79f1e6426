#pragma once
// A minisign key pair made by the minisign tool, and signatures of files with
// it, for the tests of signed updates. Tests skip when minisign is missing.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/encoding.hpp"
#include "support/audio_tools.hpp"
#include "support/temp_dir.hpp"

namespace dikto::testing {

class MinisignSigner {
 public:
  MinisignSigner()
      : made_(test_audio::have_program("minisign") &&
              test_audio::run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}) == 0) {}

  bool made() const { return made_; }
  // The public key file in base64 (152 characters), as the build carries it.
  std::string public_key_base64() const { return encoding::base64_encode(read(pub())); }

  // The signature file of `data`: prehashed by default, legacy with -l.
  std::optional<std::string> sign(std::string_view data, bool legacy = false,
                                   const std::string& trusted_comment = "timestamp:1767225600\tfile:dikto") const {
    const auto file = dir_.path() / "payload";
    const auto sig = dir_.path() / "payload.minisig";
    std::ofstream(file, std::ios::binary) << data;
    std::vector<std::string> argv{"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-x", sig.string(),
                                  "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    if (test_audio::run(argv) != 0) return std::nullopt;
    return read(sig);
  }
  // The same, base64-encoded as the manifest carries it.
  std::optional<std::string> sign_base64(std::string_view data, bool legacy = false) const {
    auto sig = sign(data, legacy);
    return sig ? std::optional(encoding::base64_encode(*sig)) : std::nullopt;
  }

 private:
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TempDir dir_{"minisign"};
  bool made_;
};

}  // namespace dikto::testing
