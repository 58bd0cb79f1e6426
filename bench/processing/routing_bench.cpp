// Routing one transcript by its words (the Ask prefix, the triggers, the
// spoken "press enter" ending, the undo phrase) over the 19 built-in commands
// and 100 user commands of 5 triggers each, for dictations of 40 and 400
// words that are no command. The goal: under 1 ms for 40 words in the
// release build, and at most 10 times that for 400.

#include <benchmark/benchmark.h>

#include <string>

#include "config/builtin_commands.hpp"
#include "processing/routing.hpp"

namespace {

dikto::config::AppConfig routing_settings() {
  dikto::config::AppConfig settings;
  settings.commands = dikto::config::builtin_commands("2026-01-01T00:00:00+00:00");
  for (dikto::config::VoiceCommandItem& c : settings.commands) {
    if (c.id == "builtin-press-enter" || c.id == "builtin-quick-edits") c.enabled = true;
  }
  for (int i = 0; i < 100; ++i) {
    dikto::config::VoiceCommandItem c;
    c.id = "cmd-" + std::to_string(i);
    c.name = "Command " + std::to_string(i);
    for (int j = 0; j < 5; ++j) c.triggers.push_back("Run task " + std::to_string(i) + " variant " + std::to_string(j));
    settings.commands.push_back(std::move(c));
  }
  return settings;
}

// A dictation ending with the spoken "press enter", so both matches run.
std::string dictation_of(int words) {
  static const char* kWords[] = {"Okay,", "so", "the", "meeting", "moved", "to", "Thursday", "at", "three;",
                                 "please", "bring", "the", "quarterly", "numbers", "and", "Élodie's", "notes."};
  std::string text;
  for (int i = 0; i < words - 2; ++i) {
    if (i > 0) text += ' ';
    text += kWords[i % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return text + " press enter";
}

void BM_RouteWords(benchmark::State& state) {
  const auto settings = routing_settings();
  const std::string transcript = dictation_of(static_cast<int>(state.range(0)));
  const std::optional<std::string> selection = "the meeting is tomorrow";
  for (auto _ : state) {
    auto routed = dikto::processing::route_words(settings, transcript, selection, true);
    benchmark::DoNotOptimize(routed);
  }
}
BENCHMARK(BM_RouteWords)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
