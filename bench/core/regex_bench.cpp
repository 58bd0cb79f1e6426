// Regex facade: compile cost of the Unicode rewriting, and search time that
// stays linear in the text even for patterns that make backtracking engines
// explode.

#include <benchmark/benchmark.h>

#include <string>

#include "core/regex.hpp"

namespace {

using dikto::regex::Regex;

void BM_Compile(benchmark::State& state, const char* pattern) {
  for (auto _ : state) {
    auto re = Regex::compile(pattern);
    benchmark::DoNotOptimize(re);
  }
}
BENCHMARK_CAPTURE(BM_Compile, plain, "(?i)(1password|bitwarden|keepass)");
BENCHMARK_CAPTURE(BM_Compile, word_boundaries, "\\b(?:cat|dog)s?\\b");
BENCHMARK_CAPTURE(BM_Compile, negated_class, "[\\W\\d]+");

// (a|aa)*c on a^n: exponential for a backtracking engine, linear here.
void BM_Pathological(benchmark::State& state) {
  const auto re = Regex::compile("(a|aa)*c").value();
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(re.is_match(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Pathological)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

void BM_FindAll(benchmark::State& state, const char* pattern) {
  const auto re = Regex::compile(pattern).value();
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "über alles naïve words ";
  for (auto _ : state) benchmark::DoNotOptimize(re.find_all(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_FindAll, words, "\\w+")->Arg(16384);
BENCHMARK_CAPTURE(BM_FindAll, ascii_words, "[a-z]+")->Arg(16384);
BENCHMARK_CAPTURE(BM_FindAll, bounded_words, "\\b\\w+\\b")->Arg(16384);
BENCHMARK_CAPTURE(BM_FindAll, bounded_literal, "\\bnaïve\\b")->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
