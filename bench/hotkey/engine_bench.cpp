// Per-event cost of the hotkey matcher, with a count of heap allocations per event
// (global operator new is replaced in this binary). The common path, a key event
// without a debounced activation, must not allocate.

#include <benchmark/benchmark.h>

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "hotkey/engine.hpp"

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

namespace dikto::hotkey {
namespace {

// Six registrations, as the application installs them.
void install_typical(Engine& engine) {
  Registrations regs;
  int counter = 0;
  for (const char* text : {"Ctrl+Win", "Ctrl+Alt+Space", "Ctrl+Shift+L", "Ctrl+Shift+M", "Ctrl+Shift+E",
                           "Ctrl+Shift+A"}) {
    HotkeyRegistration r;
    r.id = "bench";
    r.chord = *parse_hotkey(text);
    r.is_dictation = counter++ < 2;
    r.press = make_callback([] {});
    r.release = make_callback([] {});
    regs.push_back(std::move(r));
  }
  engine.set_registrations(std::move(regs));
}

struct Fixture {
  Fixture() {
    engine.reset(std::make_shared<ManualClock>(), nullptr, false);
    install_typical(engine);
  }
  void event(KeyCode key, bool is_press) {
    engine.update_modifiers(key, is_press);
    engine.handle_key_event(key, is_press);
  }
  Engine engine;
};

void report_allocations(benchmark::State& state, std::size_t before, std::size_t events) {
  state.counters["allocs_per_event"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(events);
}

// A letter typed with no chord held: walks the list, matches nothing.
void BM_TypingKeyNoMatch(benchmark::State& state) {
  Fixture f;
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    f.event(Key::KeyQ, true);
    f.event(Key::KeyQ, false);
  }
  report_allocations(state, before, state.iterations() * 2);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TypingKeyNoMatch);

// A chord with a key pressed and released: modifiers, activation, release callback.
void BM_KeyChordPressRelease(benchmark::State& state) {
  Fixture f;
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    f.event(Key::ControlLeft, true);
    f.event(Key::ShiftLeft, true);
    f.event(Key::KeyM, true);
    f.event(Key::KeyM, false);
    f.event(Key::ShiftLeft, false);
    f.event(Key::ControlLeft, false);
  }
  report_allocations(state, before, state.iterations() * 6);
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_KeyChordPressRelease);

// The hold chord Ctrl+Win (no larger modifier-only chord, so no debounce).
void BM_ModifierChordPressRelease(benchmark::State& state) {
  Fixture f;
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    f.event(Key::ControlLeft, true);
    f.event(Key::MetaLeft, true);
    f.event(Key::MetaLeft, false);
    f.event(Key::ControlLeft, false);
  }
  report_allocations(state, before, state.iterations() * 4);
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ModifierChordPressRelease);

void BM_KeyFromVk(benchmark::State& state) {
  std::uint32_t vk = 0;
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key_from_vk(vk));
    vk = (vk + 1) & 0xFF;
  }
  report_allocations(state, before, state.iterations());
}
BENCHMARK(BM_KeyFromVk);

}  // namespace
}  // namespace dikto::hotkey

BENCHMARK_MAIN();
