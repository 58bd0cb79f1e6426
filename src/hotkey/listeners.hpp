#pragma once
// The two alternative key sources beside the native hook: a callback listener (a
// blocking listen loop that calls back once per event with a key) and a queue
// listener (a blocking receive of events carrying a key ordinal).

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "hotkey/key_code.hpp"
#include "platform/keyboard.hpp"

namespace dikto::hotkey {

struct ListenerEvent {
  enum class Kind { KeyPress, KeyRelease, Other };
  Kind kind = Kind::Other;
  KeyCode key;
};

class CallbackListener {
 public:
  virtual ~CallbackListener() = default;
  virtual std::string_view name() const = 0;
  // Blocks, calling back once per event; returns only with an error.
  virtual Status listen(std::function<void(const ListenerEvent&)> callback) = 0;
  // Ends listen() (shutdown).
  virtual void stop() = 0;
};

struct QueueEvent {
  bool keyboard = true;
  std::optional<std::uint32_t> ordinal;  // none: a keyboard event without key identity
  bool pressed = false;
};

class QueueListener {
 public:
  virtual ~QueueListener() = default;
  // Blocks for the next event; none when the event stream has ended.
  virtual std::optional<QueueEvent> receive() = 0;
  virtual void stop() = 0;
};

using HookFactory = std::function<std::unique_ptr<platform::KeyboardHook>()>;

// Both listeners built on a platform keyboard hook that passes every event on.
// The callback listener names keys by the virtual-key table (Unknown(vk) for the
// others); the queue listener by the queue ordinals. nullptr when no hook.
std::unique_ptr<CallbackListener> make_callback_listener(HookFactory make_hook);
std::unique_ptr<QueueListener> make_queue_listener(HookFactory make_hook);

// The queue ordinal of a virtual key (the inverse of key_from_listener_ordinal).
std::optional<std::uint32_t> listener_ordinal_from_vk(std::uint32_t vk);

}  // namespace dikto::hotkey
