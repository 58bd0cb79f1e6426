// The text passes of every dictation: the formatting pass with a large set of
// snippets and rules, and the judgement of a polish reply (the check, the
// scores and the removal of a repeated field tail) on long texts. The reply
// passes run at 10,000 and 20,000 characters: doubling the text should cost
// at most 2.5 times as much.
//
//   build/release/bench/modes/bench_modes

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modes/formatting/formatting.hpp"
#include "modes/prompt/reply_check.hpp"

namespace {

using namespace dikto;

constexpr std::array<std::string_view, 40> kWords{
    "meeting", "report",  "budget",   "quarter", "customer", "release", "feature", "design",  "review", "team",
    "schedule", "deadline", "project", "update",  "priority", "server",  "database", "client", "invoice", "contract",
    "marketing", "sales",  "support", "ticket",  "question", "answer",  "summary", "draft",   "email",  "message",
    "tomorrow", "morning", "evening", "monday",  "friday",   "weekend", "office",  "remote",  "travel", "lunch"};

// A text of about `chars` characters: words of the list in a fixed
// pseudo-random order, a full stop every dozen words.
std::string text_of(std::size_t chars, unsigned seed) {
  std::string out;
  unsigned state = seed;
  std::size_t words = 0;
  while (out.size() < chars) {
    state = state * 1103515245U + 12345U;
    if (!out.empty()) out += ' ';
    out += kWords[(state >> 16) % kWords.size()];
    if (++words % 12 == 0) out += '.';
  }
  return out;
}

void BM_ApplyFormatting(benchmark::State& state) {
  std::vector<config::Snippet> snippets;
  for (int i = 0; i < 200; ++i) snippets.push_back({"shortcut" + std::to_string(i), "expansion " + std::to_string(i)});
  std::vector<config::FormattingRule> rules;
  for (int i = 0; i < 50; ++i) {
    const bool regex = i % 2 == 0;
    rules.push_back({.pattern = regex ? "\\b" + std::string(kWords[i % kWords.size()]) + "s?\\b"
                                      : std::string(kWords[(i * 7) % kWords.size()]) + " x" + std::to_string(i),
                     .replacement = regex ? "[$0]" : "y",
                     .enabled = true,
                     .is_regex = regex});
  }
  std::string text = text_of(2000 * 8, 7);  // about 2,000 words
  text += " shortcut12 shortcut150";
  const modes::formatting::FormattingInput input{.rules = rules, .snippets = snippets, .quick_edits = true};
  for (auto _ : state) benchmark::DoNotOptimize(modes::formatting::apply_formatting(text, input));
  state.SetLabel("200 snippets, 50 rules, 2,000 words");
}
BENCHMARK(BM_ApplyFormatting)->Unit(benchmark::kMillisecond);

// A faithful reply: the transcript with a few words changed.
struct Texts {
  std::string transcript;
  std::string reply;
  std::string field;
  explicit Texts(std::size_t chars)
      : transcript(text_of(chars, 11)), reply(transcript), field(text_of(chars, 13) + " " + text_of(200, 11)) {
    reply.replace(0, 7, "Meeting");
    reply += " Kind regards";
  }
};

void BM_CheckPolishReply(benchmark::State& state) {
  const Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(modes::prompt::check_polish_reply(t.transcript, t.reply));
}
BENCHMARK(BM_CheckPolishReply)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ScorePolish(benchmark::State& state) {
  const Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(modes::prompt::score_polish(t.transcript, std::string_view(t.field), t.reply));
  }
}
BENCHMARK(BM_ScorePolish)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_StripRepeatedFieldTail(benchmark::State& state) {
  const Texts t(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(modes::prompt::strip_repeated_field_tail(std::string_view(t.field), "and then", t.reply));
  }
}
BENCHMARK(BM_StripRepeatedFieldTail)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
