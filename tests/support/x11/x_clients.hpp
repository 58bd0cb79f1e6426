#pragma once
// Small X clients for tests on a private X server, each with its own
// connection and thread, as another program on the desktop would have: a
// window that writes down what its key presses type, and one that pastes the
// clipboard on Ctrl+V.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace dikto::testing {

// A top-level window of its own class that takes the keyboard focus when
// asked to.
class XClientWindow {
 public:
  XClientWindow(const std::string& display, const std::string& window_class);
  virtual ~XClientWindow();
  XClientWindow(const XClientWindow&) = delete;
  XClientWindow& operator=(const XClientWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned long window() const { return window_; }
  // Gives the window the keyboard focus and names it the active window.
  void focus();

 protected:
  // Starts the event loop; handle() runs on its thread for every event.
  void start();
  void stop();
  virtual void handle(void* event) = 0;
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;

 private:
  void run();
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Writes down the text of each key press, as a client reads it when it
// handles the event: the keysym of the key with the event's modifiers, looked
// up in the keyboard mapping at that moment. Return is "\n".
class TypingRecorder final : public XClientWindow {
 public:
  // lag_ms: how long the client is busy with each key press before it takes
  // the next event (a slow application).
  TypingRecorder(const std::string& display, const std::string& window_class, int lag_ms = 0);
  ~TypingRecorder() override;
  std::string text();
  void clear();
  // Waits up to timeout_ms until the text has `bytes` bytes; the text.
  std::string wait_for(std::size_t bytes, int timeout_ms);

 private:
  void handle(void* event) override;
  int lag_ms_;
  std::mutex mu_;
  std::string text_;
};

// Asks for the clipboard's UTF-8 text on each Ctrl+V and keeps what it got.
class PastingClient final : public XClientWindow {
 public:
  PastingClient(const std::string& display, const std::string& window_class);
  ~PastingClient() override;
  std::vector<std::string> pasted();

 private:
  void handle(void* event) override;
  std::mutex mu_;
  std::vector<std::string> pasted_;
};

}  // namespace dikto::testing
