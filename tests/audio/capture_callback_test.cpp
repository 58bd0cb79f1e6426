// The capture callback runs on the device layer's real-time thread: per packet
// it must neither allocate nor take a lock. This file counts both, on the
// calling thread only, by replacing the global allocation functions and
// interposing the pthread lock calls of this test executable.

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <variant>

#include "audio/capture.hpp"
#include "audio/manual_device.hpp"

namespace {

// The flags and counters are thread_local, so allocations and locks made by other threads, such as
// device or test-framework threads, never reach the counts of the thread being measured.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_locks = 0;

// Every replaced operator new ends up here, and the counter only moves while counting is on. A
// size of 0 becomes 1 so each call still returns a distinct block. Over-aligned requests use
// aligned_alloc, whose size must be a multiple of the alignment: for example, size 40 with
// alignment 64 is rounded up to 64.
void* counted_alloc(std::size_t size, std::size_t align = 0) {
  if (t_counting) ++t_allocations;
  if (size == 0) size = 1;
  if (align > alignof(std::max_align_t)) return std::aligned_alloc(align, (size + align - 1) / align * align);
  return std::malloc(size);
}

void* alloc_or_throw(std::size_t size, std::size_t align = 0) {
  if (void* p = counted_alloc(size, align)) return p;
  throw std::bad_alloc();
}

// RTLD_NEXT finds the next definition after this executable, which is the C library's own lock
// function, so the wrappers below can forward to it.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void count_lock() {
  if (t_counting) ++t_locks;
}

}  // namespace

void* operator new(std::size_t size) { return alloc_or_throw(size); }
void* operator new[](std::size_t size) { return alloc_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return alloc_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return alloc_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc(size, static_cast<std::size_t>(a));
}
// Both malloc and aligned_alloc blocks are released with free, so every delete form can share it
// and ignore the size and alignment arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" {
// Defining these in the executable makes the program's lock calls resolve here first. Each wrapper
// looks up the real function once, in a function-local static, then counts and forwards. Only the
// acquire calls are counted; unlocks pass through untouched.
int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
  static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  count_lock();
  return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
  static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  count_lock();
  return next(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
  static const auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  count_lock();
  return next(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
  static const auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  count_lock();
  return next(l);
}
}

namespace dikto::audio::capture {
namespace {

using testing_support::ManualDevice;
using testing_support::ManualDevices;

struct Counts {
  std::size_t allocations = 0;
  std::size_t locks = 0;
};

// Runs f with counting switched on for this thread.
template <class F>
Counts counted(F&& f) {
  // Counters are zeroed before the flag is set, so only work done inside f on this thread is
  // counted.
  t_allocations = t_locks = 0;
  t_counting = true;
  f();
  t_counting = false;
  return {t_allocations, t_locks};
}

TEST(CaptureCallback, NeitherAllocatesNorLocksPerPacket) {
  // The counters see what they should.
  std::mutex probe;
  // This probe checks the counters themselves: locking a std::mutex goes through
  // pthread_mutex_lock, and new int makes one allocation, so each count must be exactly 1.
  const Counts seen = counted([&] {
    std::lock_guard lock(probe);
    delete new int(1);
  });
  ASSERT_EQ(seen.allocations, 1u);
  ASSERT_EQ(seen.locks, 1u);

  struct Case {
    const char* name;
    platform::SampleFormat format;
    std::uint16_t channels;
  };
  const Case cases[] = {
      {"f32 stereo", platform::SampleFormat::F32, 2},
      {"f32 mono", platform::SampleFormat::F32, 1},
      {"i16 stereo", platform::SampleFormat::I16, 2},
      {"u16 mono", platform::SampleFormat::U16, 1},
  };
  constexpr std::size_t kFrames = 480;  // 10 ms at 48 kHz
  constexpr std::size_t kPackets = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<ManualDevice>(platform::InputConfig{c.format, 48000, c.channels, {}});
    AudioCapture capture(std::make_shared<ManualDevices>(device));
    // With the sleep hook set to do nothing, starting and stopping do not wait.
    capture.sleep = [](std::chrono::milliseconds) {};
    ASSERT_TRUE(start_recording(capture));

    const std::size_t n = kFrames * c.channels;
    std::vector<float> f32(n, 0.25f);
    // All three buffers carry the same level: 8192 / 32768 = 0.25, and the unsigned 40960 is 8192
    // above the 32768 midpoint, also 0.25. One peak check therefore fits every format.
    std::vector<std::int16_t> i16(n, 8192);
    std::vector<std::uint16_t> u16(n, 40960);
    const Counts per_run = counted([&] {
      for (std::size_t p = 0; p < kPackets; ++p) {
        // on_data yields the callback for the device's format. The visitor picks the matching
        // buffer at compile time, so each packet takes the real callback path.
        std::visit(
            [&](const auto& cb) {
              using Fn = std::decay_t<decltype(cb)>;
              if constexpr (std::is_same_v<Fn, std::function<void(std::span<const float>)>>) cb(f32);
              else if constexpr (std::is_same_v<Fn, std::function<void(std::span<const std::int16_t>)>>) cb(i16);
              else cb(u16);
            },
            device->on_data());
      }
    });
    EXPECT_EQ(per_run.allocations, 0u);
    EXPECT_EQ(per_run.locks, 0u);

    // Every sample reached the recording.
    EXPECT_EQ(capture.sample_count->load(), kPackets * kFrames);
    EXPECT_FLOAT_EQ(peak_of(*capture.peak_level), 0.25f);
    auto stopped = stop_recording(capture);
    ASSERT_TRUE(stopped) << stopped.error();
    // The 48 kHz recording comes back at 16 kHz, a third as many: 96000 / 3 = 32000.
    EXPECT_EQ(stopped->first.size(), kPackets * kFrames / 3);
  }
}

}  // namespace
}  // namespace dikto::audio::capture
