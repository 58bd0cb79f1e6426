#pragma once
// Small X clients for tests on a private X server, each with its own
// connection and thread, as another program on the desktop would have: a
// window that writes down what its key presses type, and one that pastes the
// clipboard on Ctrl+V.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace dikto::testing {

// Gives the window the keyboard focus and names it the active window (as a
// window manager would).
void give_focus(const std::string& display, unsigned long window);

// The first viewable top-level window whose class is window_class, waiting
// up to timeout_ms for it to show; 0 when none did.
unsigned long find_window(const std::string& display, const std::string& window_class, int timeout_ms = 10000);

// Presses (or releases) the keys of the keysyms in turn through XTest, as a
// user at the keyboard would; false without a server.
bool press_keys(const std::string& display, const std::vector<unsigned long>& keysyms, bool down);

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

// A Tk text widget in a wish process of its own, holding the keyboard focus
// of its window (Tk names no _NET_WM_PID on its windows). What the widget
// holds is written to a file as it changes.
class TkTextWindow {
 public:
  explicit TkTextWindow(const std::string& display);
  ~TkTextWindow();
  TkTextWindow(const TkTextWindow&) = delete;
  TkTextWindow& operator=(const TkTextWindow&) = delete;

  // Empty when the window shows; else why not.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }
  void focus() { give_focus(display_, window_); }
  // Waits up to timeout_ms until the widget holds `bytes` bytes; what it holds.
  std::string wait_for(std::size_t bytes, int timeout_ms);

 private:
  std::string display_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  std::string error_;
};

}  // namespace dikto::testing
