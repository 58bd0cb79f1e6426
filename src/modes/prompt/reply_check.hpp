#pragma once
// The judgement of a polish reply from the transcript and the reply alone: a
// refusal or chatty preamble, speech replaced by something else, a greeting or
// sign-off nobody said; the scores of how much spoken content was kept and how
// much was added; and the removal of words that only repeat the end of the
// input field. Pure functions.
//
// Words are cut five ways, named where they are used:
//   content words     full lower-casing, cut at every byte that is not an ASCII
//                     letter or digit, pieces under 3 bytes and stopwords dropped
//                     (a set);
//   score tokens      cut as above without lower-casing, then at case changes
//                     ("XMLParser" -> XML, Parser), ASCII lower-cased, under 3
//                     bytes and stopwords dropped, cut to 5 characters (a list);
//   plain words       full lower-casing, cut as above, nothing dropped (a list);
//   whitespace words  cut at Unicode white space, punctuation and case kept;
//   normalized words  cut at every character that is neither alphabetic nor
//                     numeric (Unicode), each fully lower-cased.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/pipeline_timing.hpp"

namespace dikto::modes::prompt {

using history::pipeline_timing::PolishRejectReason;
using history::pipeline_timing::PolishScoresSnap;

// The first reason that holds: a refusal (ChatReply), low overlap
// (ReplacedSpeech), an invented wrapper (InventedWrapper); none accepts.
std::optional<PolishRejectReason> check_polish_reply(std::string_view transcript, std::string_view reply);

// Blank, or (lower-cased and trimmed) starting with a refusal or preamble
// opening ("i cannot", "sure,", "here's "...) or holding a phrase about the
// work itself ("polished version:", "no speech detected"...).
bool is_refusal_reply(std::string_view reply);

// More than 7 content words spoken, and fewer than 45% of them in the reply.
bool has_low_overlap(std::string_view transcript, std::string_view reply);

// A first line that greets (at least two words, the first a greeting the
// speaker did not say), a sign-off phrase, or a last line that is only
// "thanks" / "thank you", that the transcript does not hold.
bool has_invented_wrapper(std::string_view transcript, std::string_view reply);

std::set<std::string, std::less<>> content_words(std::string_view text);
// Exact, case-sensitive: callers lower-case first.
bool is_stopword(std::string_view word);
std::vector<std::string> score_tokens(std::string_view text);

// None when the spoken text has no score tokens. A reply token found only in
// the reference (the captured selection) does not count as added.
std::optional<PolishScoresSnap> score_polish(std::string_view spoken, std::optional<std::string_view> reference,
                                             std::string_view reply);

// The polished text without its first words when they only repeat the end of
// the field's last line (compared as whole words, lower-cased, the longest
// repeat first) and the speaker did not begin with them; none when nothing is
// to change: no field text, a field cut short ("…" at its end), no repeat, a
// repeat the speaker said, or nothing left after the cut.
std::optional<std::string> strip_repeated_field_tail(std::optional<std::string_view> field_text,
                                                     std::string_view transcript, std::string_view polished);

}  // namespace dikto::modes::prompt
