// Typing 100 kB without a keystroke delay, with a count of heap allocations
// per typed character (global operator new is replaced in this binary). The
// keys go to a synthesizer that only counts them, so the figure is the
// delivery code's own: setting up the typing allocates, each character must not.

#include <benchmark/benchmark.h>

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/async/waits.hpp"
#include "core/text.hpp"
#include "delivery/injection.hpp"

namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace dikto::delivery {
namespace {

class CountingSynth final : public platform::KeySynth {
 public:
  std::size_t send(std::span<const platform::SynthKey> keys) override {
    events += keys.size();
    return keys.size();
  }
  std::uint32_t last_error() override { return 0; }
  bool is_key_down(std::uint32_t) override { return false; }
  std::uint16_t scan_code_for(std::uint32_t) override { return 0; }
  std::size_t events = 0;
};

// 100 kB of prose in lines of about 80 bytes, some of them accented.
std::string prose() {
  const std::string line = "The quick brown fox jumps over the lazy dog, d\xC3\xA9j\xC3\xA0 vu, caf\xC3\xA9 au lait. ";
  std::string text;
  while (text.size() < 100 * 1024) {
    text += line;
    if (text.size() % 3 == 0) text += '\n';
  }
  return text;
}

void BM_TypeHundredKilobytes(benchmark::State& state) {
  const std::string text = prose();
  auto synth = std::make_shared<CountingSynth>();
  const SynthFactory factory = [synth]() -> Result<std::shared_ptr<platform::KeySynth>> { return synth; };
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); i += text::decode_utf8_at(text, i).length) ++chars;
  std::size_t allocations = 0;
  for (auto _ : state) {
    TypedText resume;
    const std::size_t before = g_allocations.load();
    Status typed = type_text(factory, async::real_waits(), text, 0, &resume);
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(typed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
  state.counters["allocs_per_char"] =
      benchmark::Counter(static_cast<double>(allocations) / state.iterations() / static_cast<double>(chars));
  state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_TypeHundredKilobytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dikto::delivery

BENCHMARK_MAIN();
