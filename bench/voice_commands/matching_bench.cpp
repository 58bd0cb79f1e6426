// Matching one 300-word transcript (dictation, no command) against the 19
// built-in commands and N user commands of 10 triggers each. The goal: under
// 2 ms with 200 user commands in the release build, and at most 2.2 times
// that with 400.

#include <benchmark/benchmark.h>

#include <string>

#include "config/builtin_commands.hpp"
#include "voice_commands/matching.hpp"

namespace {

dikto::config::AppConfig settings_with(int user_commands) {
  dikto::config::AppConfig settings;
  settings.commands = dikto::config::builtin_commands("2026-01-01T00:00:00+00:00");
  for (int i = 0; i < user_commands; ++i) {
    dikto::config::VoiceCommandItem c;
    c.id = "cmd-" + std::to_string(i);
    c.name = "Command " + std::to_string(i);
    for (int j = 0; j < 10; ++j) c.triggers.push_back("Run task " + std::to_string(i) + " variant " + std::to_string(j));
    settings.commands.push_back(std::move(c));
  }
  return settings;
}

std::string transcript_of(int words) {
  static const char* kWords[] = {"Okay,", "so", "the", "meeting", "moved", "to", "Thursday", "at", "three;",
                                 "please", "bring", "the", "quarterly", "numbers", "and", "Élodie's", "notes."};
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[i % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return text;
}

void BM_MatchVoiceCommand(benchmark::State& state) {
  const auto settings = settings_with(static_cast<int>(state.range(0)));
  const std::string transcript = transcript_of(300);
  for (auto _ : state) {
    auto match = dikto::voice_commands::match_voice_command(transcript, true, settings);
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_MatchVoiceCommand)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
