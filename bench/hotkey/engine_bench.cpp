// Per-event cost of the hotkey matcher, with a count of heap allocations per event
// (global operator new is replaced in this binary). The common path, a key event
// without a debounced activation, must not allocate.

#include <benchmark/benchmark.h>

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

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

using Event = std::pair<Key, bool>;

// Replays one key-event sequence per iteration; reports allocations per event.
void BM_Sequence(benchmark::State& state, std::vector<Event> sequence) {
  Fixture f;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (auto [key, is_press] : sequence) f.event(key, is_press);
  }
  const auto events = static_cast<double>(state.iterations() * sequence.size());
  state.counters["allocs_per_event"] = static_cast<double>(g_allocations.load() - before) / events;
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
}

// A letter typed with no chord held: walks the list, matches nothing.
BENCHMARK_CAPTURE(BM_Sequence, typing_key_no_match, std::vector<Event>{{Key::KeyQ, true}, {Key::KeyQ, false}});
// A chord with a key: modifiers, activation, release callback.
BENCHMARK_CAPTURE(BM_Sequence, key_chord_press_release,
                  std::vector<Event>{{Key::ControlLeft, true}, {Key::ShiftLeft, true}, {Key::KeyM, true},
                                     {Key::KeyM, false}, {Key::ShiftLeft, false}, {Key::ControlLeft, false}});
// The hold chord Ctrl+Win (no larger modifier-only chord, so no debounce).
BENCHMARK_CAPTURE(BM_Sequence, modifier_chord_press_release,
                  std::vector<Event>{{Key::ControlLeft, true}, {Key::MetaLeft, true}, {Key::MetaLeft, false},
                                     {Key::ControlLeft, false}});

void BM_KeyFromVk(benchmark::State& state) {
  std::uint32_t vk = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key_from_vk(vk));
    vk = (vk + 1) & 0xFF;
  }
  state.counters["allocs_per_event"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyFromVk);

}  // namespace
}  // namespace dikto::hotkey

BENCHMARK_MAIN();
