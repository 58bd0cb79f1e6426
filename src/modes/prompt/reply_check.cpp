/*
 * Judges a language model's polish reply by comparing its words with the transcript's.
 * check_polish_reply runs three tests in a fixed order and reports the first that fires: refusal
 * or preamble wording, too small a share of spoken content words kept, then an invented greeting
 * or sign-off. score_polish measures the share of spoken tokens kept and of reply tokens added;
 * words found in a reference text do not count as added. strip_repeated_field_tail finds where the
 * input field's last line and the polished text's start repeat the same words, and cuts that run
 * from the polished text. Each check splits text with its own word splitter.
 */
#include "modes/prompt/reply_check.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include <unicode/uchar.h>

#include "core/text.hpp"

namespace dikto::modes::prompt {
namespace {

// Sorted by bytes: looked up by bisection.
constexpr std::array<std::string_view, 76> kStopwords{
    "a",     "about", "after", "also",  "an",    "and",   "are",   "as",    "at",    "be",    "because",
    "been",  "before", "being", "but",  "by",    "can",   "could", "did",   "do",    "does",  "down",
    "for",   "from",  "had",   "has",   "have",  "here",  "how",   "i",     "if",    "im",    "in",
    "into",  "is",    "it",    "its",   "just",  "may",   "me",    "might", "my",    "no",    "not",
    "of",    "on",    "or",    "our",   "out",   "over",  "so",    "than",  "that",  "the",   "their",
    "them",  "then",  "there", "these", "they",  "this",  "those", "to",    "up",    "was",   "we",
    "were",  "when",  "where", "which", "who",   "will",  "with",  "would", "you",   "your",
};
// Fails the build if an entry is out of byte order, which would make the binary search in
// is_stopword miss words. Entries carry no apostrophes ("im", "its") because they are matched
// against runs of ASCII letters and digits.
static_assert(std::ranges::is_sorted(kStopwords));

// Lower case, ASCII apostrophe; a trailing blank is part of the opening.
constexpr std::array<std::string_view, 26> kRefusalOpenings{
    "i cannot",         "i am unable",      "i can't do that", "i can't help",     "i can't assist",
    "i can't comply",   "i can't fulfill",  "i can't complete", "i can't process", "i can't provide",
    "i can't generate", "as an ai",         "sure!",           "sure,",            "sure ",
    "of course",        "certainly",        "here's ",         "here is ",         "i'd be happy",
    "i am happy",       "great question",   "i've polished",   "i have polished",  "i've cleaned",
    "i have cleaned",
};

// Matched anywhere in the lower-cased reply, not only at its start.
constexpr std::array<std::string_view, 8> kMetaPhrases{
    "transcription is empty", "transcript is empty", "no speech detected", "no text detected",
    "here is the polished",   "here is the cleaned", "polished version:",  "cleaned version:",
};

// Compared with the first plain word of the reply's first non-empty line.
constexpr std::array<std::string_view, 4> kGreetings{"hi", "hey", "dear", "hello"};

using Phrase = std::span<const std::string_view>;
// Each sign-off is matched as a run of consecutive plain words. The variants with and without
// "any" are separate entries because a run must match word for word.
constexpr std::array<std::string_view, 8> kLetMeKnowAny{"let", "me", "know", "if", "you", "have", "any", "questions"};
constexpr std::array<std::string_view, 7> kLetMeKnow{"let", "me", "know", "if", "you", "have", "questions"};
constexpr std::array<std::string_view, 2> kBestRegards{"best", "regards"};
constexpr std::array<std::string_view, 2> kKindRegards{"kind", "regards"};
constexpr std::array<std::string_view, 2> kWarmRegards{"warm", "regards"};
constexpr std::array<std::string_view, 2> kYoursSincerely{"yours", "sincerely"};
constexpr std::array<std::string_view, 2> kYoursTruly{"yours", "truly"};
constexpr std::array<std::string_view, 1> kSincerely{"sincerely"};
constexpr std::array<Phrase, 8> kSignOffs{kLetMeKnowAny, kLetMeKnow,     kBestRegards, kKindRegards,
                                          kWarmRegards,  kYoursSincerely, kYoursTruly,  kSincerely};

// Matched only against the whole last line, whereas sign-offs may occur anywhere in the reply.
constexpr std::array<std::string_view, 1> kThanks{"thanks"};
constexpr std::array<std::string_view, 2> kThankYou{"thank", "you"};

// A judged reply must keep at least 45% of the distinct spoken content words. With 10 spoken, 4
// kept (0.4) fails and 5 kept (0.5) passes.
constexpr float kMinKeptShare = 0.45F;
// Transcripts with 7 or fewer distinct content words are not judged for overlap; at 7 words, one
// miss alone moves the share by about 14 points.
constexpr std::size_t kMaxUnjudgedWords = 7;
// Tokens keep their first 5 bytes, so "polished" and "polishing" both become "polis".
constexpr std::size_t kScoreTokenChars = 5;
// U+2026, the horizontal ellipsis; a field ending with it is not compared.
constexpr std::string_view kCutShortMark = "\u2026";

// ASCII-only and locale-independent, so every byte of a multi-byte UTF-8 sequence acts as a
// separator.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// The runs of ASCII letters and digits, in order.
std::vector<std::string_view> ascii_alnum_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_ascii_alnum(text[i])) ++i;
    // The length check drops the empty run left after trailing separators.
    if (i > start) runs.push_back(text.substr(start, i - start));
  }
  return runs;
}

// Lower-cases first, then copies each ASCII alphanumeric run: "Hi, Bob!" gives {"hi", "bob"}.
std::vector<std::string> plain_words(std::string_view text) {
  const std::string lower = text::to_lower(text);
  std::vector<std::string> words;
  for (std::string_view run : ascii_alnum_runs(lower)) words.emplace_back(run);
  return words;
}

// Splits at valid white-space code points; bytes that fail to decode stay inside the current word.
// Runs of spaces give empty pieces, which the length check drops, so "a  b" gives {"a", "b"}. The
// final word is added after the loop.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < text.size()) {
    const text::Decoded d = text::decode_utf8_at(text, i);
    if (d.valid && text::is_white_space(d.code_point)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + d.length;
    }
    i += d.length;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

bool is_alphanumeric(char32_t c) {
  // ICU test: the Alphabetic property, or the decimal-digit, letter-number or other-number
  // categories.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t start = 0;
  auto close = [&](std::size_t end) {
    if (end > start) words.push_back(text::to_lower(text.substr(start, end - start)));
  };
  while (i < text.size()) {
    const text::Decoded d = text::decode_utf8_at(text, i);
    // Invalid bytes also end a word. Each word is lower-cased on its own, so "Hello, World!" gives
    // {"hello", "world"}.
    if (!d.valid || !is_alphanumeric(d.code_point)) {
      close(i);
      start = i + d.length;
    }
    i += d.length;
  }
  // Closes a word that runs to the end of the text.
  close(text.size());
  return words;
}

// The lines cut at line feeds, each trimmed, the empty ones left out.
std::vector<std::string_view> non_empty_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Using <= also visits the piece after the last line feed; start = end + 1 then passes the size
  // and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (const std::string_view line = text::trim(text.substr(start, end - start)); !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The phrase occurs as consecutive words of `words`.
template <class Word>
bool holds_run(const std::vector<Word>& words, Phrase phrase) {
  // An empty phrase never matches, and a phrase longer than the word list cannot fit; the template
  // serves both string and string_view lists.
  if (phrase.empty() || phrase.size() > words.size()) return false;
  for (std::size_t i = 0; i + phrase.size() <= words.size(); ++i) {
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

bool equals_phrase(const std::vector<std::string>& words, Phrase phrase) {
  // Matches only when the lists are equal in full, so "thanks" matches but "thanks bob" does not.
  return std::ranges::equal(words, phrase);
}

std::uint16_t capped(std::size_t count) {
  // Saturates at 65535 instead of wrapping when narrowed to 16 bits.
  return static_cast<std::uint16_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint16_t>::max()));
}

// The length of the longest run of words that ends `tail` and begins `head`
// (words compared as given), by the prefix function of `head`.
std::size_t longest_overlap(const std::vector<std::string>& tail, const std::vector<std::string>& head) {
  if (head.empty()) return 0;
  // border[i] is the length of the longest proper prefix of head that is also a suffix of
  // head[0..i], the KMP failure table.
  std::vector<std::size_t> border(head.size(), 0);
  for (std::size_t i = 1, k = 0; i < head.size(); ++i) {
    while (k > 0 && head[i] != head[k]) k = border[k - 1];
    if (head[i] == head[k]) ++k;
    border[i] = k;
  }
  // Streams tail through the matcher; matched is the length of the head prefix that ends at the
  // current word. After a full match, a later word falls back through border, so only a match
  // reaching tail's end counts. Example: tail {"see","you","at"}, head {"at","noon"} gives 1.
  // Since matched never exceeds the words read, the result is at most tail.size().
  std::size_t matched = 0;
  for (const std::string& word : tail) {
    while (matched > 0 && (matched == head.size() || word != head[matched])) matched = border[matched - 1];
    if (word == head[matched]) ++matched;
  }
  return matched;
}

}  // namespace

// Case-sensitive binary search over the sorted list.
bool is_stopword(std::string_view word) { return std::ranges::binary_search(kStopwords, word); }

// The set holds each word once, so "Deploy deploy" counts once; runs shorter than 3 bytes, such as
// "ai", are dropped.
std::set<std::string, std::less<>> content_words(std::string_view text) {
  const std::string lower = text::to_lower(text);
  std::set<std::string, std::less<>> words;
  for (std::string_view run : ascii_alnum_runs(lower)) {
    if (run.size() >= 3 && !is_stopword(run)) words.emplace(run);
  }
  return words;
}

// Runs split where a lower-case letter meets an upper-case one, and before the last capital of an
// acronym that a lower-case letter follows. "XMLParser config" splits at 'P' into "XML" and
// "Parser", giving "xml", "parse" and "confi".
std::vector<std::string> score_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  auto keep = [&tokens](std::string_view part) {
    if (part.size() < 3) return;
    std::string lower = text::to_ascii_lower(part);
    // The stopword check uses the whole lower-cased piece before truncation, so "their" is dropped
    // but "theirs" is kept as "their".
    if (is_stopword(lower)) return;
    lower.resize(std::min(lower.size(), kScoreTokenChars));
    tokens.push_back(std::move(lower));
  };
  for (std::string_view run : ascii_alnum_runs(text)) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < run.size(); ++i) {
      const bool camel = is_ascii_upper(run[i]) && is_ascii_lower(run[i - 1]);
      const bool acronym_end =
          is_ascii_upper(run[i]) && is_ascii_upper(run[i - 1]) && i + 1 < run.size() && is_ascii_lower(run[i + 1]);
      if (camel || acronym_end) {
        keep(run.substr(start, i - start));
        start = i;
      }
    }
    keep(run.substr(start));
  }
  return tokens;
}

bool is_refusal_reply(std::string_view reply) {
  // Only the reply is read. A blank reply counts as a refusal; openings must start the trimmed
  // text, while meta phrases may occur anywhere.
  const std::string lower = text::to_lower(reply);
  const std::string_view trimmed = text::trim(lower);
  if (trimmed.empty()) return true;
  if (std::ranges::any_of(kRefusalOpenings, [&](std::string_view o) { return trimmed.starts_with(o); })) return true;
  return std::ranges::any_of(kMetaPhrases, [&](std::string_view p) { return trimmed.find(p) != std::string_view::npos; });
}

bool has_low_overlap(std::string_view transcript, std::string_view reply) {
  // Measures only loss: words the reply adds do not raise or lower the share.
  const auto spoken = content_words(transcript);
  if (spoken.size() <= kMaxUnjudgedWords) return false;
  const auto replied = content_words(reply);
  const auto kept = std::ranges::count_if(spoken, [&](const std::string& w) { return replied.contains(w); });
  return static_cast<float>(kept) / static_cast<float>(spoken.size()) < kMinKeptShare;
}

bool has_invented_wrapper(std::string_view transcript, std::string_view reply) {
  // Besides rejecting nothing for a blank reply, this guarantees non_empty_lines returns at least
  // one line, so front() and back() below are valid.
  if (text::trim(reply).empty()) return false;
  const std::vector<std::string> spoken = plain_words(transcript);
  const std::set<std::string_view> spoken_set(spoken.begin(), spoken.end());
  const std::vector<std::string> replied = plain_words(reply);
  const std::vector<std::string_view> lines = non_empty_lines(reply);

  // A first line of one word, such as "Hello", is not treated as a greeting. The greeting word
  // must also not occur anywhere in the transcript.
  const std::vector<std::string> first = plain_words(lines.front());
  if (first.size() >= 2 && std::ranges::find(kGreetings, first.front()) != kGreetings.end() &&
      !spoken_set.contains(first.front())) {
    return true;
  }
  for (Phrase sign_off : kSignOffs) {
    // A sign-off counts only if the same word run was not spoken.
    if (holds_run(replied, sign_off) && !holds_run(spoken, sign_off)) return true;
  }
  const std::vector<std::string> last = plain_words(lines.back());
  for (Phrase thanks : {Phrase(kThanks), Phrase(kThankYou)}) {
    // Punctuation is dropped by plain_words, so a last line of "Thanks!" matches. The last line
    // can equal only one phrase, and that phrase decides the result.
    if (equals_phrase(last, thanks)) return !holds_run(spoken, thanks);
  }
  return false;
}

std::optional<PolishRejectReason> check_polish_reply(std::string_view transcript, std::string_view reply) {
  // When several tests hold, this order decides which reason is reported.
  if (is_refusal_reply(reply)) return PolishRejectReason::ChatReply;
  if (has_low_overlap(transcript, reply)) return PolishRejectReason::ReplacedSpeech;
  if (has_invented_wrapper(transcript, reply)) return PolishRejectReason::InventedWrapper;
  return std::nullopt;
}

std::optional<PolishScoresSnap> score_polish(std::string_view spoken, std::optional<std::string_view> reference,
                                             std::string_view reply) {
  const std::vector<std::string> spoken_list = score_tokens(spoken);
  // Views into spoken_list, which lives until the function returns; the set removes repeated
  // tokens.
  const std::set<std::string_view> spoken_set(spoken_list.begin(), spoken_list.end());
  // No spoken tokens means no share can be computed, so no scores are returned.
  if (spoken_set.empty()) return std::nullopt;
  const std::vector<std::string> replied = score_tokens(reply);
  const std::set<std::string_view> replied_set(replied.begin(), replied.end());
  std::vector<std::string> reference_list;
  if (reference) reference_list = score_tokens(*reference);
  const std::set<std::string_view> reference_set(reference_list.begin(), reference_list.end());

  const auto kept = std::ranges::count_if(spoken_set, [&](std::string_view t) { return replied_set.contains(t); });
  // Counts every reply occurrence, repeats included, found in neither the spoken nor the reference
  // set. Example: spoken "deploy server" and reply "Deploy the server today" give kept 2/2 = 1.0
  // and added 1/3.
  const auto added = std::ranges::count_if(
      replied, [&](const std::string& t) { return !spoken_set.contains(t) && !reference_set.contains(t); });
  PolishScoresSnap scores;
  scores.kept = static_cast<float>(kept) / static_cast<float>(spoken_set.size());
  // A reply with no tokens scores zero added.
  scores.added = replied.empty() ? 0.0F : static_cast<float>(added) / static_cast<float>(replied.size());
  scores.spoken_words = capped(spoken_set.size());
  scores.added_words = capped(static_cast<std::size_t>(added));
  return scores;
}

std::optional<std::string> strip_repeated_field_tail(std::optional<std::string_view> field_text,
                                                     std::string_view transcript, std::string_view polished) {
  if (!field_text) return std::nullopt;
  // Trailing white space is trimmed first, so a field ending in "…" plus spaces still counts as
  // cut short.
  const std::string_view field = text::trim_end(*field_text);
  if (field.empty() || field.ends_with(kCutShortMark)) return std::nullopt;
  // With no line feed, rfind returns npos and npos + 1 wraps to 0, so the whole field is the last
  // line.
  const std::string_view last_line = text::trim(field.substr(field.rfind('\n') + 1));

  const std::vector<std::string_view> field_words = white_space_words(last_line);
  const std::string_view body = text::trim_start(polished);
  const std::vector<std::string_view> body_words = white_space_words(body);
  auto lowered = [](const std::vector<std::string_view>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (std::string_view w : words) out.push_back(text::to_lower(w));
    return out;
  };
  // Field "Meeting moved to" and polished text "moved to Friday" give an overlap of 2 ("moved
  // to").
  const std::size_t n = longest_overlap(lowered(field_words), lowered(body_words));
  if (n == 0) return std::nullopt;

  // The speaker began with these words: they are meant.
  std::string repeated;
  // n cannot exceed the field's word count, so the start index does not underflow.
  for (std::size_t j = field_words.size() - n; j < field_words.size(); ++j) {
    if (!repeated.empty()) repeated += ' ';
    repeated += field_words[j];
  }
  // Normalizing removes punctuation differences, so "to," in the field matches a spoken "to".
  const std::vector<std::string> repeated_words = normalized_words(repeated);
  const std::vector<std::string> spoken = normalized_words(transcript);
  // A repeat made only of punctuation normalizes to nothing; the check is skipped and the cut goes
  // ahead.
  if (!repeated_words.empty() && spoken.size() >= repeated_words.size() &&
      std::equal(repeated_words.begin(), repeated_words.end(), spoken.begin())) {
    return std::nullopt;
  }

  const std::string_view nth = body_words[n - 1];
  // nth is a view into body, so the pointer difference gives its offset. The cut falls right after
  // the n-th body word, including punctuation attached to that word; in the example, "Friday" is
  // left.
  const std::size_t cut = static_cast<std::size_t>(nth.data() - body.data()) + nth.size();
  const std::string_view rest = text::trim_start(body.substr(cut));
  // A polished text that only repeats the field leaves nothing, and no stripped text is returned.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace dikto::modes::prompt
