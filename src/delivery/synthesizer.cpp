/*
 * Turns text and key requests into batches of platform key events, sends each batch through one
 * shared KeySynth and records which keys stay down after every send. Each public method fills
 * buffer_ and calls send. send walks only the events the system accepted, adds each press to held_
 * and removes the key its release matches, so held_ follows what actually reached the system. The
 * destructor releases whatever held_ still lists.
 */
#include "delivery/synthesizer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dikto::delivery {
namespace {

using platform::SynthKey;

// Unicode events match by the UTF-16 unit in scan and virtual-key events by vk alone, so a unicode
// press never matches a plain key press.
bool same_key(const SynthKey& a, const SynthKey& b) {
  return a.vk == b.vk && ((a.flags & platform::kSynthUnicode) == (b.flags & platform::kSynthUnicode)) &&
         ((a.flags & platform::kSynthUnicode) == 0 || a.scan == b.scan);
}

bool is_down(const SynthKey& k) { return (k.flags & platform::kSynthKeyUp) == 0; }

SynthKey key_event(std::uint16_t vk, bool down) { return {vk, 0, down ? 0u : platform::kSynthKeyUp, 0}; }

}  // namespace

Result<Synthesizer> Synthesizer::create(const SynthFactory& factory) {
  if (!factory) return fail(fmt::format("Failed to init {}: ", kSynthName), "no keyboard available");
  auto synth = factory();
  if (!synth) return fail(fmt::format("Failed to init {}: ", kSynthName), synth.error());
  if (!*synth) return fail(fmt::format("Failed to init {}: ", kSynthName), "no keyboard available");
  return Synthesizer(std::move(*synth));
}

// Releases the held keys in reverse order of their presses, in one batch; a moved-from object has
// an empty synth_ and sends nothing.
Synthesizer::~Synthesizer() {
  if (!synth_ || held_.empty()) return;
  std::vector<SynthKey> ups;
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    SynthKey up = *it;
    up.flags |= platform::kSynthKeyUp;
    ups.push_back(up);
  }
  synth_->send(ups);
}

Status Synthesizer::send(std::size_t* sent_out) {
  const std::size_t sent = synth_->send(buffer_);
  // Only the first sent events reached the system, so only they change held_; a press of a key
  // already held is not listed twice.
  for (std::size_t i = 0; i < sent; ++i) {
    const SynthKey& k = buffer_[i];
    auto held = std::find_if(held_.begin(), held_.end(), [&](const SynthKey& h) { return same_key(h, k); });
    if (is_down(k)) {
      if (held == held_.end()) held_.push_back(k);
    } else if (held != held_.end()) {
      held_.erase(held);
    }
  }
  if (sent_out) *sent_out = sent;
  if (sent == buffer_.size()) return ok();
  return fail(fmt::format("{} of {} key events sent (system error {})", sent, buffer_.size(), synth_->last_error()));
}

Status Synthesizer::text(std::string_view utf8, TypedText* typed) {
  const bool second_half_first = typed && typed->half;
  buffer_.clear();
  buffer_.reserve(utf8.size() * 2);
  // Each UTF-16 unit becomes a press and a release carrying the unit in scan; U+1F600, for
  // example, gives v = 0xF600 and the units 0xD83D and 0xDE00.
  auto unit = [&](std::uint32_t u) {
    const auto scan = static_cast<std::uint16_t>(u);
    buffer_.push_back({0, scan, platform::kSynthUnicode, 0});
    buffer_.push_back({0, scan, platform::kSynthUnicode | platform::kSynthKeyUp, 0});
  };
  // The key events of the character at byte i: 4 for a pair of units, 2 for
  // one, and 2 for a pair whose first half went out before.
  auto events_of = [&](std::size_t i, char32_t c) { return c >= 0x10000 && !(i == 0 && second_half_first) ? 4u : 2u; };
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode_utf8_at(utf8, i);
    if (d.code_point >= 0x10000) {
      const std::uint32_t v = d.code_point - 0x10000;
      if (events_of(i, d.code_point) == 4) unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(d.code_point);
    }
    i += d.length;
  }
  std::size_t sent = 0;
  Status status = send(&sent);
  if (!typed) return status;
  if (status) {
    *typed = {utf8.size(), false};
    return status;
  }
  // A character reached the system once the press of its last unit went out;
  // the first half of a pair may have gone out without the second.
  TypedText done;
  std::size_t events = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode_utf8_at(utf8, i);
    const std::size_t count = events_of(i, d.code_point);
    // The press of the character's last unit is event events + count - 2, so if that index was not
    // sent the character did not arrive. For "a" then U+1F600 with 3 events sent, the emoji's last
    // press is event 4, so bytes is 1 and half is true because its high press, event 2, went out.
    if (events + count - 2 >= sent) {
      // A supplementary character with count 2 is the first one, whose high half went out before,
      // so half stays set.
      done.half = d.code_point >= 0x10000 && (count == 2 || events < sent);
      break;
    }
    events += count;
    i += d.length;
    done.bytes = i;
  }
  *typed = done;
  return status;
}

Status Synthesizer::press(std::uint16_t vk) {
  buffer_.assign({key_event(vk, true)});
  return send();
}

Status Synthesizer::release(std::uint16_t vk) {
  buffer_.assign({key_event(vk, false)});
  return send();
}

Status Synthesizer::click(std::uint16_t vk, bool* down_sent) {
  buffer_.assign({key_event(vk, true), key_event(vk, false)});
  std::size_t sent = 0;
  Status status = send(&sent);
  // The press is the batch's first event, so any sent event means it went out.
  if (down_sent) *down_sent = sent > 0;
  return status;
}

Status Synthesizer::clicks(std::uint16_t vk, std::size_t count) {
  buffer_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    buffer_.push_back(key_event(vk, true));
    buffer_.push_back(key_event(vk, false));
  }
  return send();
}

}  // namespace dikto::delivery
