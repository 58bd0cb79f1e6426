// The reader of a streamed chat answer: the same recorded stream of chat
// chunks read in 1-byte blocks and in 4 KiB blocks (the cost per byte must
// not depend much on how the network cuts the body), and in two sizes (the
// cost must grow in proportion to the stream, not faster).
//
//   bench_llm --benchmark_filter=ChatStream

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "core/async/waits.hpp"
#include "llm/streaming.hpp"

namespace {

using namespace dikto;

// `bytes` of OpenAI-style chunks, each carrying a few words, with the
// comment and blank lines of a real stream.
std::string recorded_stream(std::size_t bytes) {
  const std::string head =
      R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1741570283,"model":"gpt-4o-2024-08-06",)"
      R"("system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":")";
  const std::string tail = R"("},"logprobs":null,"finish_reason":null}],"usage":null})"
                           "\n\n";
  const char* words[] = {"The ", "café ", "opens ", "at ", "eight, ", "and ", "serves ", "crêpes — ", "tea.\\n"};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += head + words[i % std::size(words)] + tail;
    if (i % 50 == 0) out += ": keep-alive\n\n";
  }
  return out;
}

void read_in_blocks(benchmark::State& state, std::size_t bytes, std::size_t block) {
  const std::string stream = recorded_stream(bytes);
  for (auto _ : state) {
    llm::ChatStreamReader reader(async::real_waits(), [](std::string_view partial) {
      benchmark::DoNotOptimize(partial.data());
    });
    for (std::size_t at = 0; at < stream.size(); at += block) {
      reader.feed(std::string_view(stream).substr(at, block));
    }
    benchmark::DoNotOptimize(reader.answer().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

constexpr std::size_t kMiB = 1 << 20;

void BM_ChatStream1MiB_1ByteBlocks(benchmark::State& state) { read_in_blocks(state, kMiB, 1); }
void BM_ChatStream1MiB_4KiBBlocks(benchmark::State& state) { read_in_blocks(state, kMiB, 4096); }
void BM_ChatStream4MiB_4KiBBlocks(benchmark::State& state) { read_in_blocks(state, 4 * kMiB, 4096); }

BENCHMARK(BM_ChatStream1MiB_1ByteBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStream1MiB_4KiBBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStream4MiB_4KiBBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
