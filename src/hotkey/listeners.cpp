/*
 * Supplies the two alternative key sources. The callback listener runs a keyboard hook on the
 * caller's thread and reports each event as a KeyCode; the queue listener runs the hook on its own
 * thread and queues events for receive(). Both hook procedures only observe and pass every event
 * on. Both publish the running hook under a mutex so that stop() from another thread can end its
 * loop.
 */
#include "hotkey/listeners.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace dikto::hotkey {
namespace {

// Unmapped codes become Unknown(vk) instead of being dropped.
KeyCode key_for_vk(std::uint32_t vk) { return key_from_vk(vk).value_or(KeyCode::unknown(vk)); }

class HookCallbackListener final : public CallbackListener {
 public:
  explicit HookCallbackListener(HookFactory make_hook) : make_hook_(std::move(make_hook)) {}
  std::string_view name() const override { return "callback"; }

  // Blocks until the hook loop ends, then always reports failure. Checking stopped_ under the lock
  // that stop() takes covers a stop() that came before hook_ was set.
  Status listen(std::function<void(const ListenerEvent&)> callback) override {
    auto hook = make_hook_ ? make_hook_() : nullptr;
    if (!hook) return fail("no keyboard hook available");
    auto installed = hook->install([callback](const platform::KeyEvent& e) {
      callback({e.is_down ? ListenerEvent::Kind::KeyPress : ListenerEvent::Kind::KeyRelease, key_for_vk(e.vk)});
      return platform::HookVerdict::Pass;
    });
    if (!installed) return installed;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return fail("listener stopped");
      hook_ = hook.get();
    }
    hook->run();
    {
      // Cleared before the hook is destroyed, so a later stop() finds nothing to stop.
      std::lock_guard lock(mu_);
      hook_ = nullptr;
    }
    return fail("the keyboard event loop ended");
  }

  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (hook_) hook_->stop();
  }

 private:
  HookFactory make_hook_;
  std::mutex mu_;
  platform::KeyboardHook* hook_ = nullptr;
  bool stopped_ = false;
};

// Runs the hook on its own thread and queues what it sees.
class HookQueueListener final : public QueueListener {
 public:
  // Blocks on ready, so the promise captured by reference outlives its single set_value. Joins the
  // thread and returns null when no hook exists or install fails.
  static std::unique_ptr<QueueListener> create(HookFactory make_hook) {
    auto self = std::unique_ptr<HookQueueListener>(new HookQueueListener());
    std::promise<bool> installed;
    auto ready = installed.get_future();
    self->thread_ = std::thread([raw = self.get(), make_hook = std::move(make_hook), &installed] {
      auto hook = make_hook ? make_hook() : nullptr;
      if (!hook || !hook->install([raw](const platform::KeyEvent& e) {
            raw->push(QueueEvent{true, listener_ordinal_from_vk(e.vk), e.is_down});
            return platform::HookVerdict::Pass;
          })) {
        installed.set_value(false);
        return;
      }
      {
        std::lock_guard lock(raw->mu_);
        raw->hook_ = hook.get();
      }
      installed.set_value(true);
      hook->run();
      // ended_ lets receive() end once the queue is drained.
      std::lock_guard lock(raw->mu_);
      raw->hook_ = nullptr;
      raw->ended_ = true;
      raw->cv_.notify_all();
    });
    if (!ready.get()) {
      self->thread_.join();
      return nullptr;
    }
    return self;
  }

  ~HookQueueListener() override {
    stop();
    if (thread_.joinable()) thread_.join();
  }

  // Queued events still come out in order after the loop ends; only an empty queue then gives
  // nullopt.
  std::optional<QueueEvent> receive() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    QueueEvent e = queue_.front();
    queue_.pop_front();
    return e;
  }

  void stop() override {
    std::lock_guard lock(mu_);
    if (hook_) hook_->stop();
  }

 private:
  HookQueueListener() = default;
  void push(QueueEvent e) {
    std::lock_guard lock(mu_);
    queue_.push_back(e);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueueEvent> queue_;
  bool ended_ = false;
  platform::KeyboardHook* hook_ = nullptr;
  std::thread thread_;
};

}  // namespace

// The first ordinal with the same key wins: vk 0xA5 gives Alt, so ordinal 36, not 37, and vk 0x5C
// gives MetaLeft, 58. At most 81 lookups, with no allocation.
std::optional<std::uint32_t> listener_ordinal_from_vk(std::uint32_t vk) {
  auto key = key_from_vk(vk);
  if (!key) return std::nullopt;
  for (std::uint32_t ordinal = 0; ordinal <= 80; ++ordinal) {
    if (key_from_listener_ordinal(ordinal) == key) return ordinal;
  }
  return std::nullopt;
}

std::unique_ptr<CallbackListener> make_callback_listener(HookFactory make_hook) {
  return std::make_unique<HookCallbackListener>(std::move(make_hook));
}

std::unique_ptr<QueueListener> make_queue_listener(HookFactory make_hook) {
  return HookQueueListener::create(std::move(make_hook));
}

}  // namespace dikto::hotkey
