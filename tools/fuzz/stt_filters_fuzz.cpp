// libFuzzer target for the reply clean-up filters: arbitrary bytes become a
// reply text, a vocabulary prompt and word timings over a slice of audio. The
// filters must never crash, and every cut must land inside the text: the
// result is never longer than the text and stays valid UTF-8 when the text was.
// Built and run by scripts/fuzz-stt-filters; not part of the CMake build.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "stt/filters.hpp"

namespace {

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dikto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // First byte: where the prompt ends; the rest: prompt, then text.
  const std::size_t split = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  const std::string_view prompt = input.substr(1, split);
  const std::string_view text = input.substr(1 + split);
  const bool valid = text::validate_utf8(text).has_value();

  const std::string echo = stt::strip_prompt_echo(text, prompt);
  check(echo.size() <= text.size(), "strip_prompt_echo grew the text", input);
  check(!valid || text::validate_utf8(echo).has_value(), "strip_prompt_echo cut inside a character", input);

  // One word per white-space token, a quarter of a second each, over audio
  // that is loud in its first half only.
  std::vector<stt::TimedWord> words;
  std::uint32_t ms = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto sp = rest.find(' ');
    words.push_back({std::string(rest.substr(0, sp)), ms, ms + 250, 0});
    ms += 250;
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  std::vector<float> audio(16000, 0.0F);
  for (std::size_t i = 0; i < audio.size() / 2; ++i) audio[i] = (i % 2) ? 0.5F : -0.5F;
  const stt::SentAudio sent{audio, 16000, 0.02F};
  const std::size_t before = words.size();
  std::string cut = stt::drop_unsupported_word_runs(std::string(text), words, sent);
  check(cut.size() <= text.size(), "drop_unsupported_word_runs grew the text", input);
  check(!valid || text::validate_utf8(cut).has_value(), "drop_unsupported_word_runs cut inside a character", input);
  check(words.size() <= before, "drop_unsupported_word_runs added words", input);
  cut = stt::drop_trailing_thank_you(std::move(cut), words, sent);
  check(!valid || text::validate_utf8(cut).has_value(), "drop_trailing_thank_you cut inside a character", input);
  return 0;
}
