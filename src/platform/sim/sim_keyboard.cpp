/*
 * Simulates a keyboard whose events pass through a hook loop running on whichever thread calls
 * run. SimKeyboard holds all state under one mutex and condition variable, and SimHook and
 * SimSynth reach it through a shared_ptr. While a hook is running, user keys, synthesised keys and
 * posted tasks are queued with rising tickets. run handles them in order and publishes each
 * verdict and done_ticket_, which wakes user_key, wait_for and drain. install must come before
 * run.
 */
#include "platform/sim/sim_keyboard.hpp"

namespace dikto::platform::sim {

class SimHook final : public KeyboardHook {
 public:
  SimHook(std::shared_ptr<SimKeyboard> kb, SimKeyboard::HookScript script) : kb_(std::move(kb)), script_(script) {}
  // A hook dropped without running its loop no longer holds the keyboard.
  ~SimHook() override {
    std::lock_guard lock(kb_->mu_);
    if (!installed_) return;
    kb_->stop_ = true;
    kb_->running_ = false;
    kb_->handler_ = nullptr;
    kb_->cv_.notify_all();
  }

  Status install(Handler handler) override {
    if (script_.failure) return fail("Failed to install the keyboard hook: scripted failure");
    std::lock_guard lock(kb_->mu_);
    kb_->handler_ = std::move(handler);
    // running_ is set here, before run starts, so keys pushed between install and run are queued
    // for the loop instead of being applied at once.
    kb_->running_ = true;
    kb_->stop_ = false;
    installed_ = true;
    return ok();
  }

  void run() override {
    std::unique_lock lock(kb_->mu_);
    while (true) {
      // The loop wakes when there is work or a stop request, but it exits only once the queue is
      // empty. Items queued before stop are therefore still handled.
      kb_->cv_.wait(lock, [&] { return kb_->stop_ || !kb_->queue_.empty(); });
      if (kb_->queue_.empty()) break;  // stopped and drained
      auto [ticket, item] = std::move(kb_->queue_.front());
      kb_->queue_.pop_front();
      kb_->busy_ = true;
      // The handler or task runs without the lock, so it can call back into the keyboard, for
      // example to synthesise keys, without deadlocking. busy_ keeps drain waiting until the item
      // is finished.
      lock.unlock();
      HookVerdict verdict = HookVerdict::Pass;
      if (auto* e = std::get_if<KeyEvent>(&item)) {
        verdict = kb_->handler_(*e);
      } else {
        std::get<std::function<void()>>(item)();
      }
      lock.lock();
      // Only a Pass verdict lets a key reach the system; any other verdict swallows it. Tasks
      // never touch key state.
      if (auto* e = std::get_if<KeyEvent>(&item); e && verdict == HookVerdict::Pass) kb_->apply_locked(*e);
      kb_->verdicts_[ticket] = verdict;
      kb_->done_ticket_ = ticket;
      kb_->busy_ = false;
      kb_->cv_.notify_all();
    }
    kb_->running_ = false;
    kb_->handler_ = nullptr;
    kb_->cv_.notify_all();
  }

  // Tasks share the queue with key events, so they run in order with them. If no hook is running,
  // the task is dropped.
  void post(std::function<void()> task) override { kb_->push(std::move(task)); }

  void stop() override {
    std::lock_guard lock(kb_->mu_);
    if (!installed_) return;
    kb_->stop_ = true;
    kb_->cv_.notify_all();
  }

  std::uint64_t handle() const override { return installed_ ? script_.handle : 0; }
  HookFailure install_failure() const override { return script_.failure.value_or(HookFailure{}); }

 private:
  std::shared_ptr<SimKeyboard> kb_;
  SimKeyboard::HookScript script_;
  bool installed_ = false;
};

class SimSynth final : public KeySynth {
 public:
  explicit SimSynth(std::shared_ptr<SimKeyboard> kb) : kb_(std::move(kb)) {}

  // Returns how many keys were accepted. send_limit_ caps n first, then fail_after_ may cut it
  // further. For example, 5 keys with limit 3 and fail_after 1: n becomes 3 with send_error_, then
  // 1 with fail_error_, and the countdown is cleared.
  std::size_t send(std::span<const SynthKey> keys) override {
    std::lock_guard lock(kb_->mu_);
    std::size_t n = keys.size();
    if (kb_->send_limit_ && *kb_->send_limit_ < n) {
      n = *kb_->send_limit_;
      kb_->last_error_ = kb_->send_error_;
    }
    // The countdown carries across sends and fires once. With 4 left, a send of 3 leaves 1; the
    // next send of 3 stops after 1 key and resets the script.
    if (kb_->fail_after_) {
      if (*kb_->fail_after_ < n) {
        n = *kb_->fail_after_;
        kb_->last_error_ = kb_->fail_error_;
        kb_->fail_after_.reset();
      } else {
        *kb_->fail_after_ -= n;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const SynthKey& k = keys[i];
      kb_->sent_.push_back(k);
      KeyEvent e;
      // Each accepted key becomes an injected KeyEvent on the same queue as user keys, so the hook
      // sees it too.
      e.vk = (k.flags & kSynthUnicode) ? kVkPacket : k.vk;
      e.scan_code = k.scan;
      e.flags = kEventInjected | ((k.flags & kSynthExtended) ? kEventExtended : 0u) |
                ((k.flags & kSynthKeyUp) ? kEventUp : 0u);
      e.extra_info = k.extra_info;
      e.is_down = (k.flags & kSynthKeyUp) == 0;
      kb_->enqueue_locked(e);
    }
    return n;
  }
  std::uint32_t last_error() override {
    std::lock_guard lock(kb_->mu_);
    return kb_->last_error_;
  }
  bool is_key_down(std::uint32_t vk) override {
    std::lock_guard lock(kb_->mu_);
    // A generic modifier counts as down if its own code or either side-specific code is held. For
    // example, is_key_down(0x11) is true when only 0xA3 went down.
    auto down = [&](std::uint32_t v) { return kb_->down_.count(v) > 0; };
    switch (vk) {
      case 0x10: return down(0x10) || down(0xA0) || down(0xA1);
      case 0x11: return down(0x11) || down(0xA2) || down(0xA3);
      case 0x12: return down(0x12) || down(0xA4) || down(0xA5);
      default: return down(vk);
    }
  }
  std::uint16_t scan_code_for(std::uint32_t vk) override {
    std::lock_guard lock(kb_->mu_);
    auto it = kb_->scan_codes_.find(vk);
    return it == kb_->scan_codes_.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<SimKeyboard> kb_;
};

// The constructor is private and objects are built through create, because make_hook and synth
// call shared_from_this, which needs an owning shared_ptr.
std::shared_ptr<SimKeyboard> SimKeyboard::create() { return std::shared_ptr<SimKeyboard>(new SimKeyboard()); }

std::unique_ptr<KeyboardHook> SimKeyboard::make_hook(bool fail_install) {
  HookScript script;
  if (fail_install) script.failure = HookFailure{HookStep::Install, 1};
  return make_hook(script);
}

std::unique_ptr<KeyboardHook> SimKeyboard::make_hook(HookScript script) {
  return std::make_unique<SimHook>(shared_from_this(), script);
}

std::shared_ptr<KeySynth> SimKeyboard::synth() { return std::make_shared<SimSynth>(shared_from_this()); }

void SimKeyboard::apply_locked(const KeyEvent& e) {
  if (e.is_down) {
    down_.insert(e.vk);
  } else {
    down_.erase(e.vk);
    // A generic Shift, Control or Menu release lets go of both sides.
    if (e.vk >= 0x10 && e.vk <= 0x12) {
      // The generic codes 0x10 to 0x12 map to side pairs starting at 0xA0, two apart. For example,
      // releasing 0x11 erases 0xA2 and 0xA3.
      const std::uint32_t left = 0xA0 + 2 * (e.vk - 0x10);
      down_.erase(left);
      down_.erase(left + 1);
    }
  }
  delivered_.push_back(e);
  if (listener_) listener_(e);
}

void SimKeyboard::enqueue_locked(Item item) {
  if (!running_) {
    if (auto* e = std::get_if<KeyEvent>(&item)) {
      apply_locked(*e);
    } else {
      // No loop to run it on: dropped, like a message posted to a thread that ended.
    }
    return;
  }
  queue_.emplace_back(next_ticket_++, std::move(item));
  cv_.notify_all();
}

std::uint64_t SimKeyboard::push(Item item) {
  std::lock_guard lock(mu_);
  // Returns 0 when nothing was queued, which user_key treats as an immediate Pass. Tickets start
  // at 1 and only queued items use one, so 0 is never a real ticket.
  if (!running_) {
    enqueue_locked(std::move(item));
    return 0;
  }
  std::uint64_t ticket = next_ticket_;
  enqueue_locked(std::move(item));
  return ticket;
}

void SimKeyboard::wait_for(std::uint64_t ticket) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ticket_ >= ticket || !running_; });
}

HookVerdict SimKeyboard::user_key(std::uint32_t vk, bool is_down, std::uint32_t scan_code) {
  KeyEvent e;
  e.vk = vk;
  e.scan_code = scan_code;
  e.is_down = is_down;
  e.flags = is_down ? 0u : kEventUp;
  std::uint64_t ticket = push(e);
  if (ticket == 0) return HookVerdict::Pass;
  wait_for(ticket);
  std::lock_guard lock(mu_);
  auto it = verdicts_.find(ticket);
  // A missing verdict means the wait ended because the hook stopped, and the key counts as passed.
  if (it == verdicts_.end()) return HookVerdict::Pass;
  HookVerdict v = it->second;
  verdicts_.erase(it);
  return v;
}

void SimKeyboard::drain() {
  std::unique_lock lock(mu_);
  // busy_ covers the window in which run has popped an item but released the lock; an empty queue
  // alone would return too early.
  cv_.wait(lock, [&] { return !running_ || (queue_.empty() && !busy_); });
}

bool SimKeyboard::hook_running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::vector<SynthKey> SimKeyboard::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<KeyEvent> SimKeyboard::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

void SimKeyboard::clear_records() {
  std::lock_guard lock(mu_);
  sent_.clear();
  delivered_.clear();
}

void SimKeyboard::set_key_state(std::uint32_t vk, bool down) {
  std::lock_guard lock(mu_);
  if (down) {
    down_.insert(vk);
  } else {
    down_.erase(vk);
  }
}

void SimKeyboard::set_scan_code(std::uint32_t vk, std::uint16_t scan) {
  std::lock_guard lock(mu_);
  scan_codes_[vk] = scan;
}

void SimKeyboard::set_send_limit(std::optional<std::size_t> limit, std::uint32_t error) {
  std::lock_guard lock(mu_);
  send_limit_ = limit;
  send_error_ = error;
}

void SimKeyboard::fail_after(std::size_t keys, std::uint32_t error) {
  std::lock_guard lock(mu_);
  fail_after_ = keys;
  fail_error_ = error;
}

void SimKeyboard::set_listener(std::function<void(const KeyEvent&)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

}  // namespace dikto::platform::sim
