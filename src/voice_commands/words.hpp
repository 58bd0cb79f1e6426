#pragma once
// Words as the voice-command matchers see them: a text splits on Unicode
// white space into raw words, and each word is normalised on its own.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::voice_commands {

// Keeps the characters that are Alphabetic or numeric (general category Nd,
// Nl or No) and the ASCII apostrophe, each lower-cased alone by its full
// mapping (a lone "Σ" gives "σ"; "İ" gives "i̇"). Punctuation, symbols, the
// typographic apostrophe and hyphens go; the result may be empty.
std::string normalize_for_matching(std::string_view word);
// The same, written over `out`.
void normalize_into(std::string& out, std::string_view word);

// The raw words of a text and their normalised forms, side by side; a word
// that normalises to nothing keeps its place.
struct Words {
  std::vector<std::string_view> raw;  // views into the text given
  std::vector<std::string> norm;

  std::size_t size() const { return raw.size(); }
  // The index of the first word that normalises to something (size() if none).
  std::size_t first_meaningful() const;
  // Raw words [from, size()) joined with single spaces.
  std::string join_raw(std::size_t from) const;
};

Words split_words(std::string_view text);

// Calls `f` with each raw word of the text, in order, until it returns false.
template <class F>
void for_each_word(std::string_view text, F f);

// A phrase of a matching table: its words, already normalised.
using Phrase = std::vector<std::string>;

// Each text of `phrases` split and normalised, dropping empty words.
std::vector<Phrase> make_phrases(std::span<const std::string_view> phrases);
Phrase make_phrase(std::string_view text);

// Whether `words[at .. at + phrase.size())` equals the phrase.
bool phrase_at(std::span<const std::string> words, std::size_t at, const Phrase& phrase);

// Whether any of the phrases occurs in the text (plain substring tests).
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

// The start of the white space at `pos` (or `pos`), and where it ends.
std::size_t skip_white_space(std::string_view text, std::size_t pos);
std::size_t word_end(std::string_view text, std::size_t pos);

template <class F>
void for_each_word(std::string_view text, F f) {
  for (std::size_t pos = skip_white_space(text, 0); pos < text.size();) {
    const std::size_t end = word_end(text, pos);
    if (!f(text.substr(pos, end - pos))) return;
    pos = skip_white_space(text, end);
  }
}

}  // namespace dikto::voice_commands
