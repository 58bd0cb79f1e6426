/*
 * Cleans a transcript after recognition. It drops a closing "thank you", and runs of three or more
 * words whose timings are not backed by loud samples in the sent audio. It also strips text that
 * only repeats the prompt. The code-point helpers walk UTF-8 and pass invalid bytes on as U+FFFD.
 * Support tests a time span against the audio, and align maps timed words onto the white-space
 * tokens of the text so that a run can be cut out by byte offsets; strip_prompt_echo applies its
 * numbered steps in order, each on what the earlier ones left.
 */
#include "stt/filters.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <unicode/uchar.h>

#include "core/text.hpp"

namespace dikto::stt {
namespace {

using std::size_t;
using std::string;
using std::string_view;

// How far past the audio's end a word may end and still be checked against the samples.
constexpr std::uint64_t kEndSlackMs = 150;
// A closing "thank you" at least this long is kept if the audio backs it.
constexpr std::uint32_t kShortestSpeechMs = 220;
// Step 8 of strip_prompt_echo keeps the text when any piece holds one of these.
constexpr std::array<string_view, 19> kStopWords = {"a",   "an",   "or",   "to",   "of",   "in",   "on",
                                                    "is",  "it",   "my",   "the",  "and",  "but",  "for",
                                                    "with", "that", "this", "your", "please"};

// --- characters -----------------------------------------------------------

template <class F>
void for_each_char(string_view s, F&& f) {
  // Calls f with each character's byte offset, byte length and code point, stepping by the
  // decoder's length. Invalid sequences arrive as U+FFFD.
  for (size_t i = 0; i < s.size();) {
    const auto d = text::decode_utf8_at(s, i);
    f(i, d.length, d.valid ? d.code_point : char32_t{0xFFFD});
    i += d.length;
  }
}

bool is_ws(char32_t c) { return text::is_white_space(c); }
bool is_separator(char32_t c) { return is_ws(c) || c == ',' || c == '-' || c == ':' || c == ';'; }
bool is_sentence_end(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF1F || c == 0xFF01;
}
// Marks stripped from the end before a trailing "thank you" is looked for, quotes included.
bool is_closing_mark(char32_t c) {
  switch (c) {
    case '.': case '!': case '?': case ',': case ':': case ';': case 0x2026: case 0x3002: case 0xFF01:
    case 0xFF1F: case '"': case '\'': case 0x2018: case 0x2019: case 0x201C: case 0x201D:
      return true;
    default:
      return false;
  }
}
// Apostrophes are never trimmed, so "don't" keeps its inner one. Space, controls, digits, letters
// and every byte from 0x7F up are excluded, whether char is signed or not.
bool is_ascii_punct_not_apostrophe(char c) {
  return c != '\'' && c > ' ' && c < 0x7F && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z');
}
// A letter by ICU's Alphabetic property, or any decimal, letter or other number.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// The code point that ends at `end`, and where it starts.
struct Last {
  size_t start;
  char32_t c;
};
// Steps back over at most three continuation bytes and decodes from there. If that character does
// not end exactly at end, the last byte alone is reported as U+FFFD. Needs end > 0. For "é" (bytes
// C3 A9) with end 2, start moves to 0 and the two-byte decode yields {0, é}.
Last last_char(string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto d = text::decode_utf8_at(s, start);
  if (start + d.length != end) return {end - 1, char32_t{0xFFFD}};  // a stray continuation byte
  return {start, d.valid ? d.code_point : char32_t{0xFFFD}};
}

// Stops at the first invalid sequence as well as at the first character that pred rejects.
template <class Pred>
string_view drop_leading(string_view s, Pred pred) {
  size_t i = 0;
  while (i < s.size()) {
    const auto d = text::decode_utf8_at(s, i);
    if (!d.valid || !pred(d.code_point)) break;
    i += d.length;
  }
  return s.substr(i);
}

template <class Pred>
string_view drop_trailing(string_view s, Pred pred) {
  size_t end = s.size();
  while (end > 0) {
    const Last l = last_char(s, end);
    // A U+FFFD, whether from invalid bytes or a literal one, is never dropped.
    if (!pred(l.c) || l.c == 0xFFFD) break;
    end = l.start;
  }
  return s.substr(0, end);
}

// Works byte by byte; bytes of multi-byte characters never pass the punctuation test, so they stop
// the trim.
string_view trim_ascii_punct(string_view s) {
  while (!s.empty() && is_ascii_punct_not_apostrophe(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_punct_not_apostrophe(s.back())) s.remove_suffix(1);
  return s;
}

string_view trim_trailing_ascii_punct(string_view s) {
  while (!s.empty() && is_ascii_punct_not_apostrophe(s.back())) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty input gives one empty piece.
std::vector<string_view> split(string_view s, char sep) {
  std::vector<string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

string join(std::span<const string_view> pieces, string_view sep) {
  string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

// Pieces between characters for which `is_sep` holds, trimmed and lower-cased,
// empty ones dropped.
template <class IsSep>
std::vector<string> lowered_pieces(string_view s, IsSep is_sep) {
  std::vector<string> out;
  size_t start = 0;
  // Trims and lower-cases the bytes from start up to end, and skips the piece when nothing is
  // left.
  auto flush = [&](size_t end) {
    const string_view piece = text::trim(s.substr(start, end - start));
    if (!piece.empty()) out.push_back(text::to_lower(piece));
  };
  for_each_char(s, [&](size_t at, size_t len, char32_t c) {
    if (!is_sep(c)) return;
    flush(at);
    // The next piece starts after the separator's bytes.
    start = at + len;
  });
  flush(s.size());
  return out;
}

// Lower-cased one character at a time, with the original offset of every
// character boundary, so that a match in the lower-cased copy can be cut at the
// right place in the original.
struct Folded {
  string lower;
  // An offset that falls inside a multi-byte character of lower has no entry, so a match cut there
  // cannot be mapped back.
  std::map<size_t, size_t> original_at;  // lower offset -> original offset, at boundaries
};

Folded fold(string_view s) {
  Folded f;
  f.lower.reserve(s.size());
  for_each_char(s, [&](size_t at, size_t len, char32_t c) {
    // The boundary is recorded before appending, because to_lower may change a non-ASCII
    // character's byte length.
    f.original_at.emplace(f.lower.size(), at);
    if (c < 0x80) {
      f.lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
      f.lower += text::to_lower(s.substr(at, len));
    }
  });
  // The closing entry lets a match covering the whole lower copy map to the end of the original.
  f.original_at.emplace(f.lower.size(), s.size());
  return f;
}

string fold_lower(string_view s) { return fold(s).lower; }

// Original offset where a case-blind prefix equal to `lower_p` ends.
std::optional<size_t> prefix_end(const Folded& f, string_view lower_p) {
  // Fails when lower does not start with lower_p, or when the match ends inside a character.
  if (!f.lower.starts_with(lower_p)) return std::nullopt;
  auto it = f.original_at.find(lower_p.size());
  if (it == f.original_at.end()) return std::nullopt;
  return it->second;
}

// Original offset where a case-blind suffix equal to `lower_p` starts.
std::optional<size_t> suffix_start(const Folded& f, string_view lower_p) {
  if (!f.lower.ends_with(lower_p)) return std::nullopt;
  // Mirrors prefix_end: the suffix must start on a recorded boundary.
  auto it = f.original_at.find(f.lower.size() - lower_p.size());
  if (it == f.original_at.end()) return std::nullopt;
  return it->second;
}

std::vector<char32_t> code_points(string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for_each_char(s, [&](size_t, size_t, char32_t c) { out.push_back(c); });
  return out;
}

// Whether the edit distance is at most `limit`: a band of 2 * limit + 1
// diagonals, so long strings cost a linear pass.
bool within_edits(string_view a, string_view b, size_t limit) {
  const auto x = code_points(a);
  const auto y = code_points(b);
  const size_t n = x.size(), m = y.size();
  // Code-point lengths that differ by more than limit already need more than limit edits.
  if ((n > m ? n - m : m - n) > limit) return false;
  // big stands for anything over limit; cells are capped at it, so they never grow past limit + 1.
  const size_t big = limit + 1;
  std::vector<size_t> prev(m + 1, big), cur(m + 1, big);
  for (size_t j = 0; j <= std::min(m, limit); ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    // Only columns i - limit through i + limit can hold a value within limit; cells outside stay
    // big.
    const size_t lo = i > limit ? i - limit : 0;
    const size_t hi = std::min(m, i + limit);
    std::fill(cur.begin(), cur.end(), big);
    // Column 0 (i deletions) is in the band only while i <= limit.
    if (lo == 0) cur[0] = i;
    size_t row_min = lo == 0 ? cur[0] : big;
    for (size_t j = std::max<size_t>(lo, 1); j <= hi; ++j) {
      const size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1, big});
      row_min = std::min(row_min, cur[j]);
    }
    // Once a whole row exceeds limit, no later row can come back under it.
    if (row_min > limit) return false;
    std::swap(prev, cur);
  }
  // "kitten" against "sitting" with limit 2: the lengths differ by 1, but the distance is 3, so
  // the result is false.
  return prev[m] <= limit;
}

// --- audio support ---------------------------------------------------------

struct Support {
  // A reference to the sent audio; the caller's SentAudio must outlive this object.
  const SentAudio& audio;
  std::uint64_t rate;
  std::uint64_t audio_ms;
  std::uint64_t end_limit;
  std::uint64_t loud_minimum;

  // A zero sample rate is taken as 1 so that the divisions stay defined. At 16000 Hz with 32000
  // samples, audio_ms is 2000, end_limit is 2150 and loud_minimum is 320, that is 20 ms of
  // samples. end_limit is capped at the largest uint32, since word times are uint32.
  explicit Support(const SentAudio& a)
      : audio(a),
        rate(a.sample_rate == 0 ? 1 : a.sample_rate),
        audio_ms(static_cast<std::uint64_t>(a.samples.size()) * 1000 / rate),
        end_limit(std::min<std::uint64_t>(audio_ms + kEndSlackMs, std::numeric_limits<std::uint32_t>::max())),
        loud_minimum(std::max<std::uint64_t>(rate / 50, 1)) {}

  std::uint64_t index(std::uint32_t ms) const { return static_cast<std::uint64_t>(ms) * rate / 1000; }

  // A span is backed when it starts before the audio ends, ends within the slack, and holds at
  // least loud_minimum samples whose absolute value is above the threshold, not necessarily in a
  // row. The range is clipped to the buffer, and an empty range is never backed.
  bool supported(std::uint32_t start_ms, std::uint32_t end_ms) const {
    if (start_ms >= audio_ms || end_ms > end_limit) return false;
    const std::uint64_t from = index(start_ms);
    const std::uint64_t to = std::min<std::uint64_t>(audio.samples.size(), index(end_ms));
    if (from >= to) return false;
    std::uint64_t loud = 0;
    for (std::uint64_t i = from; i < to; ++i) {
      const float v = audio.samples[i];
      if ((v < 0 ? -v : v) > audio.threshold && ++loud >= loud_minimum) return true;
    }
    return false;
  }
};

// Keeps only ASCII letters, lower-cased, so "Thank," gives "thank" and "You." gives "you".
string ascii_letters_lower(string_view s) {
  string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + ('a' - 'A'));
    else if (c >= 'a' && c <= 'z') out += c;
  }
  return out;
}

// --- word alignment ---------------------------------------------------------

struct Token {
  // Byte offsets of one white-space-delimited token, end exclusive.
  size_t begin;
  size_t end;
};

std::vector<Token> tokens_of(string_view s) {
  std::vector<Token> out;
  bool in_token = false;
  size_t begin = 0;
  for_each_char(s, [&](size_t at, size_t, char32_t c) {
    if (is_ws(c)) {
      if (in_token) out.push_back({begin, at});
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      begin = at;
    }
  });
  if (in_token) out.push_back({begin, s.size()});
  return out;
}

string alnum_lower(string_view s) {
  string kept;
  for_each_char(s, [&](size_t at, size_t len, char32_t c) {
    if (is_alphanumeric(c)) kept.append(s.substr(at, len));
  });
  return text::to_lower(kept);
}

// Words match on their letters and digits, ignoring case and punctuation, so "Hello," equals
// "hello". If either side has none, the trimmed originals must be equal.
bool same_word(string_view a, string_view b) {
  const string x = alnum_lower(a);
  const string y = alnum_lower(b);
  if (!x.empty() && !y.empty()) return x == y;
  return text::trim(a) == text::trim(b);
}

std::vector<string_view> split_ws(string_view s) {
  std::vector<string_view> out;
  for (const auto& t : tokens_of(s)) out.push_back(s.substr(t.begin, t.end - t.begin));
  return out;
}

struct Alignment {
  bool aligned = false;
  // first and last are inclusive token indexes.
  size_t first = 0;  // tokens covered
  size_t last = 0;
};

// Matches words in order. Each word is split on white space into n pieces and tried at token
// positions from cursor to cursor + 6; the first match moves cursor past it. With cursor 2, n 1
// and 10 tokens, positions 2 to 8 are tried. An unmatched word stays unaligned and leaves cursor
// where it was.
std::vector<Alignment> align(string_view text, const std::vector<Token>& tokens, const std::vector<TimedWord>& words) {
  std::vector<Alignment> out(words.size());
  const size_t t = tokens.size();
  size_t cursor = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    const auto pieces = split_ws(words[w].text);
    const size_t n = pieces.size();
    // Skips words with no pieces, or with more pieces than fit after cursor; writing it as cursor
    // > t - n avoids unsigned wrap.
    if (n == 0 || n > t || cursor > t - n) continue;
    const size_t last_p = std::min(cursor + 6, t - n);
    for (size_t p = cursor; p <= last_p; ++p) {
      bool match = true;
      for (size_t i = 0; i < n && match; ++i) {
        match = same_word(pieces[i], text.substr(tokens[p + i].begin, tokens[p + i].end - tokens[p + i].begin));
      }
      if (match) {
        out[w] = {true, p, p + n - 1};
        cursor = p + n;
        break;
      }
    }
  }
  return out;
}

// Left and right parts joined by one space when both are there.
string join_cut(string_view left, string_view right) {
  left = text::trim_end(left);
  right = text::trim_start(right);
  string out(left);
  // The single space goes in only between two non-empty sides.
  if (!left.empty() && !right.empty()) out += ' ';
  out += right;
  return out;
}

bool is_stop_word(string_view word) {
  // ASCII punctuation other than apostrophes is trimmed, and the rest is lower-cased in ASCII only
  // before the list lookup.
  const string lower = text::to_ascii_lower(trim_ascii_punct(word));
  return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

std::vector<string> sorted_tokens(string_view s) {
  // Splits on white space, comma and semicolon; sorting makes the comparison blind to word order.
  auto out = lowered_pieces(s, [](char32_t c) { return is_ws(c) || c == ',' || c == ';'; });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Drops the last two words, and the text's closing "thank you", while they read thank and you and
// the pair is either shorter than kShortestSpeechMs or not backed by the audio. It stops at the
// first pair that is kept or whose text does not end that way. A pair from 1000 to 1150 ms lasts
// 150 ms, so it goes without the samples being checked, provided the text ends in the phrase.
std::string drop_trailing_thank_you(std::string text, std::vector<TimedWord>& words, const SentAudio& audio) {
  const Support support(audio);
  while (words.size() >= 2) {
    const TimedWord& thank = words[words.size() - 2];
    const TimedWord& you = words.back();
    if (ascii_letters_lower(thank.text) != "thank" || ascii_letters_lower(you.text) != "you") break;
    const std::uint32_t end = std::max(thank.end_ms, you.end_ms);
    // An end before the start counts as zero length.
    const std::uint32_t length = end > thank.start_ms ? end - thank.start_ms : 0;
    if (length >= kShortestSpeechMs && support.supported(thank.start_ms, end)) break;
    string_view cut = text::trim_end(text);
    cut = drop_trailing(cut, is_closing_mark);
    cut = text::trim_end(cut);
    // After closing marks and white space are dropped, the text must end in the nine bytes "thank
    // you", case-blind; otherwise neither the text nor the words change.
    if (cut.size() < 9 || !text::equals_ascii_ci(cut.substr(cut.size() - 9), "thank you")) break;
    // Those closing marks go with the phrase, and white space before it is trimmed.
    text = string(text::trim_end(cut.substr(0, cut.size() - 9)));
    words.resize(words.size() - 2);
  }
  return text;
}

// Only maximal runs of at least three consecutive unsupported words are removed, and only when the
// whole run aligns; runs of one or two words stay.
std::string drop_unsupported_word_runs(std::string text, std::vector<TimedWord>& words, const SentAudio& audio) {
  const Support support(audio);
  struct Run {
    size_t first;
    size_t last;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < words.size();) {
    if (support.supported(words[i].start_ms, words[i].end_ms)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < words.size() && !support.supported(words[j + 1].start_ms, words[j + 1].end_ms)) ++j;
    if (j - i + 1 >= 3) runs.push_back({i, j});
    i = j + 1;
  }
  if (runs.empty()) return text;

  // Tokens and alignment are taken once, from the unchanged text.
  const auto tokens = tokens_of(text);
  const auto alignment = align(text, tokens, words);
  // Runs are cut from last to first, so the byte offsets and word indexes of earlier runs still
  // hold after each cut.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    bool cuttable = true;
    for (size_t w = run->first; w <= run->last && cuttable; ++w) {
      // Every word must be aligned and must start at the token after the previous word's last
      // token, so the cut covers exactly this run.
      cuttable = alignment[w].aligned && (w == run->first || alignment[w].first == alignment[w - 1].last + 1);
    }
    if (!cuttable) continue;
    const size_t from = tokens[alignment[run->first].first].begin;
    const size_t to = tokens[alignment[run->last].last].end;
    text = join_cut(string_view(text).substr(0, from), string_view(text).substr(to));
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(run->first),
                words.begin() + static_cast<std::ptrdiff_t>(run->last) + 1);
  }
  return text;
}

PromptTerms prompt_terms(std::string_view prompt) {
  // Terms are separated by comma, semicolon or newline, then trimmed and lower-cased; empty ones
  // are dropped.
  auto pieces = lowered_pieces(prompt, [](char32_t c) { return c == ',' || c == ';' || c == '\n'; });
  return PromptTerms(pieces.begin(), pieces.end());
}

bool is_prompt_term(std::string_view candidate, const PromptTerms& terms) {
  if (terms.empty()) return false;
  const string lower = text::to_lower(candidate);
  if (terms.contains(lower)) return true;
  for (const auto& term : terms) {
    // The byte-length gap is a cheap filter before the code-point edit check. "kubernets" matches
    // the term "kubernetes" with one edit.
    const size_t diff = term.size() > lower.size() ? term.size() - lower.size() : lower.size() - term.size();
    if (diff <= 2 && within_edits(term, lower, 2)) return true;
  }
  return false;
}

// Edit distance over code points with a single row, keeping the previous diagonal in a variable;
// "abc" against "abd" gives 1.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  const auto x = code_points(a);
  const auto y = code_points(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// Returns an empty string when the transcript is judged to be only an echo of the prompt;
// otherwise it returns the text with the echoed parts cut off. Each step below may shrink t or
// return early.
std::string strip_prompt_echo(std::string_view text_in, std::optional<std::string_view> prompt) {
  string_view t = text::trim(text_in);
  // Without a usable prompt, the text comes back only trimmed.
  if (!prompt || text::is_blank(*prompt)) return string(t);
  const string_view p = text::trim(*prompt);
  string owned;  // holds t when a step rebuilt it
  // After a step builds a new string, t must view owned, since the earlier views point into
  // text_in or into locals that end.
  auto set = [&](string next) {
    owned = std::move(next);
    t = owned;
  };

  // 1. The same words as the prompt, in any order and case.
  {
    // "beta, alpha" against the prompt "Alpha beta" gives [alpha, beta] on both sides, so nothing
    // is left.
    const auto a = sorted_tokens(t);
    const auto b = sorted_tokens(p);
    if (!a.empty() && a == b) return {};
  }

  // 2. The prompt at the start, as often as it repeats.
  const string lower_p = fold_lower(p);
  while (!lower_p.empty()) {
    // Each pass folds the current t again and drops separators after the match. With the prompt
    // "alpha", "Alpha, alpha hello" becomes "hello" after two passes. A match that ends inside a
    // character stops the loop.
    const auto end = prefix_end(fold(t), lower_p);
    if (!end) break;
    t = drop_leading(t.substr(*end), is_separator);
  }
  if (t.empty()) return {};

  // 3.
  const PromptTerms terms = prompt_terms(p);
  // Steps 4, 6 and 7 run only with at least two terms; step 8 uses the terms whatever their count.
  const bool listable = terms.size() >= 2;

  // 4. A list of terms at the start.
  if (listable && t.find(',') != string_view::npos) {
    // At least two leading comma pieces must be terms, fuzzy matches included. With terms alpha
    // and beta, "alpha, beta, the rest" becomes "the rest", and a text made only of terms becomes
    // empty.
    const auto pieces = split(t, ',');
    size_t count = 0;
    while (count < pieces.size()) {
      const string_view piece = text::trim(pieces[count]);
      if (piece.empty() || !is_prompt_term(piece, terms)) break;
      ++count;
    }
    if (count >= 2) {
      if (count == pieces.size()) return {};
      const string rest = join(std::span(pieces).subspan(count), ",");
      set(string(drop_leading(rest, is_separator)));
      if (t.empty()) return {};
    }
  }

  // 5. The prompt at the end, before any closing '.', '!' or '?'.
  {
    // The prompt is sought first before the closing marks, then at the very end. With the prompt
    // "alpha", "we said alpha." becomes "we said", and the mark goes with it. A match at offset 0
    // means the whole text is the prompt.
    const string_view body = drop_trailing(t, [](char32_t c) { return c == '.' || c == '!' || c == '?'; });
    auto cut = suffix_start(fold(body), lower_p);
    if (!cut) cut = suffix_start(fold(t), lower_p);
    if (cut) {
      if (*cut == 0) return {};
      t = drop_trailing(t.substr(0, *cut), is_separator);
      if (t.empty()) return {};
    }
  }

  // 6. A list of terms at the end.
  if (listable && t.find(',') != string_view::npos) {
    const auto pieces = split(t, ',');
    size_t count = 0;
    // Walks the pieces from the end. Each is trimmed of white space and trailing ASCII
    // punctuation, and a final dot followed by one to four ASCII letters is cut off with those
    // letters, so "beta.io" is tested as "beta".
    for (size_t i = pieces.size(); i-- > 0;) {
      string_view candidate = trim_trailing_ascii_punct(text::trim(pieces[i]));
      if (candidate.empty()) break;
      if (const size_t dot = candidate.rfind('.'); dot != string_view::npos) {
        const string_view after = candidate.substr(dot + 1);
        const bool domain = !after.empty() && after.size() <= 4 &&
                            std::all_of(after.begin(), after.end(), [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                            });
        if (domain) candidate = candidate.substr(0, dot);
      }
      if (!is_prompt_term(candidate, terms)) break;
      ++count;
    }
    if (count >= 2) {
      if (count == pieces.size()) return {};
      // The remaining front pieces are rejoined with commas, and trailing separators are dropped.
      const string rest = join(std::span(pieces).first(pieces.size() - count), ",");
      set(string(drop_trailing(rest, is_separator)));
      if (t.empty()) return {};
    }
  }

  // 7. A term left dangling after a finished sentence: the longest term that
  // ends the text (the first in byte order among equally long ones).
  if (listable) {
    // Picks the longest term that ends the folded text, and cuts it only when the text before it
    // ends in a sentence mark. With terms alpha and beta, "Done. Beta" becomes "Done.", while
    // "Done Beta" stays. A term that is the whole text empties it.
    const Folded folded = fold(t);
    const string* best = nullptr;
    for (const auto& term : terms) {
      if (term.size() > folded.lower.size() || !folded.lower.ends_with(term)) continue;
      if (best == nullptr || term.size() > best->size()) best = &term;
    }
    if (best != nullptr) {
      if (const auto cut = suffix_start(folded, *best)) {
        const string_view prefix = text::trim_end(t.substr(0, *cut));
        if (prefix.empty()) return {};
        if (is_sentence_end(last_char(prefix, prefix.size()).c)) {
          t = drop_trailing(prefix, is_separator);
          if (t.empty()) return {};
        }
      }
    }
  }

  // 8. One term said over and over.
  std::vector<string_view> pieces;
  // Pieces are comma-separated if t has a comma, else white-space-separated; each is trimmed of
  // ASCII punctuation.
  for (const auto raw : t.find(',') != string_view::npos ? split(t, ',') : split_ws(t)) {
    const string_view piece = trim_ascii_punct(text::trim(raw));
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.empty()) return string(t);
  for (const auto piece : pieces) {
    for (const auto word : split_ws(piece)) {
      // Any stop word in any piece keeps the text as it is.
      if (is_stop_word(word)) return string(t);
    }
  }
  // Counts exact case-blind matches per term, with no fuzzy matching here. The text empties when
  // one term fills at least three pieces and at least half of them: "alpha alpha alpha hello" has
  // 4 pieces, 3 of them alpha, so it empties.
  size_t most = 0;
  for (const auto& term : terms) {
    const auto n = static_cast<size_t>(std::count_if(pieces.begin(), pieces.end(), [&](string_view piece) {
      return text::equals_ascii_ci(piece, term);
    }));
    most = std::max(most, n);
  }
  if (most >= 3 && 2 * most >= pieces.size()) return {};
  return string(t);
}

}  // namespace dikto::stt
