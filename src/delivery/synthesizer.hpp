#pragma once
// The keyboard-synthesis facility of text delivery: a synthesizer of its own
// (a fresh KeySynth) that types strings as characters and presses, clicks and
// releases keys. Whatever key it still holds is released when it is destroyed,
// so an attempt that failed half-way never leaves a key down.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/keyboard.hpp"

namespace dikto::delivery {

// The facility's name in error messages.
inline constexpr std::string_view kSynthName = "key synthesizer";

// Virtual keys the delivery presses.
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
// The layout's keys of the characters v and z.
inline constexpr std::uint16_t VK_V = 0x56;
inline constexpr std::uint16_t VK_Z = 0x5A;

using SynthFactory = platform::KeySynthFactory;

// How much of a text reached the system. A character beyond the Basic
// Multilingual Plane is two UTF-16 units: when only its first went out, the
// receiving application holds that half and waits for the second.
struct TypedText {
  std::size_t bytes = 0;  // the text's leading characters that reached the system
  bool half = false;      // the first half of the next character did too
};

class Synthesizer {
 public:
  // Fails with "Failed to init key synthesizer: " and the cause.
  static Result<Synthesizer> create(const SynthFactory& factory);
  Synthesizer(Synthesizer&&) = default;
  Synthesizer& operator=(Synthesizer&&) = delete;
  ~Synthesizer();

  // Types the text's characters as one uninterrupted sequence. typed (when
  // given) receives how much of the text reached the system (all of it on
  // success); when it says on entry that the first character's first half
  // went out already, only its second half is sent. The error is the cause
  // alone.
  Status text(std::string_view utf8, TypedText* typed = nullptr);
  Status press(std::uint16_t vk);
  Status release(std::uint16_t vk);
  // Press and release. down_sent (when given) tells whether the press went out.
  Status click(std::uint16_t vk, bool* down_sent = nullptr);
  // `count` clicks in one sequence.
  Status clicks(std::uint16_t vk, std::size_t count);

 private:
  explicit Synthesizer(std::shared_ptr<platform::KeySynth> synth) : synth_(std::move(synth)) {}
  // Sends buffer_; keeps track of the keys left down.
  Status send(std::size_t* sent = nullptr);

  std::shared_ptr<platform::KeySynth> synth_;
  std::vector<platform::SynthKey> buffer_;
  std::vector<platform::SynthKey> held_;
};

}  // namespace dikto::delivery
