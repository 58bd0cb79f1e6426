#pragma once
// A simulated desktop keyboard that tests drive. Real key presses and synthesised
// keys both pass through the installed hook (synthesised ones marked injected and
// carrying their tag); what the hook passes reaches the "system": the key state,
// the list of delivered events and the listener (the simulated desktop, which
// hands it to the focused window). Without a running hook, events pass at once.
// A synthesised character (kSynthUnicode) arrives as VK_PACKET (0xE7) with the
// UTF-16 unit as its scan code.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "platform/keyboard.hpp"

namespace dikto::platform::sim {

// The virtual key of a synthesized character (sent with its code unit).
inline constexpr std::uint32_t kVkPacket = 0xE7;

class SimKeyboard : public std::enable_shared_from_this<SimKeyboard> {
 public:
  static std::shared_ptr<SimKeyboard> create();

  // A hook on this keyboard; one may run at a time. fail_install scripts a failure.
  std::unique_ptr<KeyboardHook> make_hook(bool fail_install = false);
  // A hook with this handle, or whose install fails at this step with this code.
  struct HookScript {
    std::uint64_t handle = 0x2A;
    std::optional<HookFailure> failure;
  };
  std::unique_ptr<KeyboardHook> make_hook(HookScript script);
  std::shared_ptr<KeySynth> synth();

  // The user presses or releases a key. With a hook running, waits until the hook
  // has handled it and returns its verdict.
  HookVerdict user_key(std::uint32_t vk, bool is_down, std::uint32_t scan_code = 0);
  // Waits until every queued event and task has been handled.
  void drain();
  bool hook_running() const;

  // What the synthesiser was asked to send, and what reached the system.
  std::vector<SynthKey> sent() const;
  std::vector<KeyEvent> delivered() const;
  void clear_records();

  // Scripts: the system's own key state, the layout's scan codes, a send that
  // stops after `limit` keys with an error code.
  void set_key_state(std::uint32_t vk, bool down);
  void set_scan_code(std::uint32_t vk, std::uint16_t scan);
  void set_send_limit(std::optional<std::size_t> limit, std::uint32_t error = 0);
  // Once: after `keys` more synthesised keys, the send in progress stops with
  // the error code (0 keys: the very next key fails).
  void fail_after(std::size_t keys, std::uint32_t error);
  // Sees every event that reaches the system, in order. It runs under the
  // keyboard's lock and must not call back into the keyboard.
  void set_listener(std::function<void(const KeyEvent&)> listener);

 private:
  friend class SimHook;
  friend class SimSynth;
  SimKeyboard() = default;

  using Item = std::variant<KeyEvent, std::function<void()>>;
  void enqueue_locked(Item item);
  void apply_locked(const KeyEvent& e);
  std::uint64_t push(Item item);
  void wait_for(std::uint64_t ticket);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, Item>> queue_;
  std::uint64_t next_ticket_ = 1;
  std::uint64_t done_ticket_ = 0;
  std::map<std::uint64_t, HookVerdict> verdicts_;
  bool running_ = false;
  bool stop_ = false;
  bool busy_ = false;
  KeyboardHook::Handler handler_;
  std::set<std::uint32_t> down_;
  std::map<std::uint32_t, std::uint16_t> scan_codes_;
  std::optional<std::size_t> send_limit_;
  std::uint32_t send_error_ = 0;
  std::optional<std::size_t> fail_after_;
  std::uint32_t fail_error_ = 0;
  std::function<void(const KeyEvent&)> listener_;
  std::uint32_t last_error_ = 0;
  std::vector<SynthKey> sent_;
  std::vector<KeyEvent> delivered_;
};

}  // namespace dikto::platform::sim
