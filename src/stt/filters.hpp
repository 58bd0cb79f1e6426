#pragma once
// Clean-up of a speech model's reply before it joins the transcript: a closing
// "thank you" over silence, runs of words that the audio does not support, and
// copies of the vocabulary prompt. Pure functions of their inputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stt/provider.hpp"

namespace dikto::stt {

// The audio a reply was made from: the slice sent, its rate and the speech
// detector's amplitude threshold.
struct SentAudio {
  std::span<const float> samples;
  std::uint32_t sample_rate = 16000;
  float threshold = 0.02F;
};

// Removes closing "thank you"s whose words lie over silence or past the audio,
// with their two words from `words`.
std::string drop_trailing_thank_you(std::string text, std::vector<TimedWord>& words, const SentAudio& audio);

// Cuts runs of three or more consecutive words that the audio does not
// support, when they can be found in the text, with their words.
std::string drop_unsupported_word_runs(std::string text, std::vector<TimedWord>& words, const SentAudio& audio);

// Removes what repeats the vocabulary prompt: the prompt itself at either end,
// lists of its terms, a term left dangling after a sentence, a term repeated
// over and over. The text is trimmed first.
std::string strip_prompt_echo(std::string_view text, std::optional<std::string_view> prompt);

// The lower-cased terms of a prompt: its pieces between ',', ';' and line feeds.
using PromptTerms = std::set<std::string>;
PromptTerms prompt_terms(std::string_view prompt);

// The candidate, lower-cased, is a term or within two edits of a term whose
// byte length differs by at most 2.
bool is_prompt_term(std::string_view candidate, const PromptTerms& terms);

// Edit distance over Unicode scalar values.
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace dikto::stt
