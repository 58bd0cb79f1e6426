/*
 * Owns and reads the X11 CLIPBOARD selection from one thread with its own connection and
 * off-screen window. Every public method posts a closure through call() to that thread and blocks
 * on its result, so the X connection and all ownership state are only touched there. The thread's
 * loop runs queued tasks, then dispatches X events: it answers other programs' SelectionRequests
 * from the owned text or PNG, feeds INCR transfers as requestors delete properties, and counts
 * XFixes owner changes. Reads of a foreign selection wait up to one second while still dispatching
 * events, so requests keep being served.
 */
#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

// Xlib defines Status as a macro; our Status is the result type.
#undef Status

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/png.hpp"
#include "core/text.hpp"
#include "platform/linux/x11_display.hpp"

namespace dikto::platform::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Bounds every wait on another program or on the server: one selection answer, one INCR chunk, or
// one server-time round trip.
constexpr auto kReadTimeout = std::chrono::seconds(1);
// Body of the password-manager hint target, sent only while marks are set.
constexpr std::string_view kPasswordHint = "secret";

// Each Latin-1 byte is its own code point, so every byte becomes one UTF-8 sequence.
std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  for (unsigned char c : latin1) text::append_utf8(out, c);
  return out;
}

// Code points above 0xFF have no Latin-1 form and become '?'; for example "é€" gives the byte 0xE9
// followed by '?'.
std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode_utf8_at(utf8, i);
    i += d.length;
    out.push_back(d.code_point <= 0xFF ? static_cast<char>(d.code_point) : '?');
  }
  return out;
}

// One large answer sent in increments (the INCR protocol).
struct Transfer {
  // The requestor's window and property that each chunk is written to.
  Window requestor;
  Atom property;
  Atom type;
  // Shared, so replacing owned_png_ with new content does not cut short a transfer already in
  // progress.
  std::shared_ptr<const Bytes> data;
  // Bytes already sent; the transfer ends when a zero-length chunk is written at offset == size.
  std::size_t offset = 0;
};

class X11Clipboard final : public Clipboard {
 public:
  // Atoms are interned once here; the InputOnly window gets PropertyChangeMask for server_time()
  // and for INCR reads into our own property.
  explicit X11Clipboard(Display* display) : d_(display) {
    auto atom = [&](const char* name) { return XInternAtom(d_, name, False); };
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    utf8_ = atom("UTF8_STRING");
    text_atom_ = atom("TEXT");
    mime_utf8_ = atom("text/plain;charset=utf-8");
    mime_text_ = atom("text/plain");
    png_ = atom("image/png");
    incr_ = atom("INCR");
    hint_ = atom("x-kde-passwordManagerHint");
    property_ = atom("DIKTO_CLIPBOARD");
    time_property_ = atom("DIKTO_CLIPBOARD_TIME");
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    int error_base = 0;
    // With XFixes, owner changes made by other programs reach dispatch() and are counted in
    // changes_.
    if (XFixesQueryExtension(d_, &fixes_event_, &error_base)) {
      XFixesSelectSelectionInput(d_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
      fixes_ = true;
    }
    // XMaxRequestSize counts 4-byte units; 1024 bytes are left for the request header. For a limit
    // of 65535 units: 262140 - 1024 = 261116, below 256 KiB, so chunk_ is 261116; the result is
    // clamped to 4096..262144.
    const long max_request = XMaxRequestSize(d_) * 4 - 1024;
    chunk_ = static_cast<std::size_t>(std::max<long>(4096, std::min<long>(max_request, 256 * 1024)));
    // Makes sure the window and the selection input exist on the server before the thread starts
    // handling events.
    XSync(d_, False);
    // Without the wake-up pipe no thread is started; open_clipboard checks ready() and fails
    // instead.
    if (inbox_.ok()) thread_ = std::thread([this] { run(); });
  }

  // stop_ is set before the wake-up so the loop sees it after wait() returns; the thread is joined
  // before the window and connection it uses are destroyed.
  ~X11Clipboard() override {
    stop_.store(true);
    inbox_.wake();
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(d_, window_);
    close_display(d_);
  }

  bool ready() const { return inbox_.ok(); }
  const std::string& error() const { return inbox_.error(); }

  Result<std::string> text() override {
    return call<Result<std::string>>([this]() -> Result<std::string> {
      // While we own the selection, the answer comes from our own copy with no round trip through
      // the server.
      if (still_owner()) {
        if (!owned_text_) return fail("the clipboard holds no text");
        return *owned_text_;
      }
      // UTF8_STRING is asked for first; STRING is the Latin-1 fallback and is converted to UTF-8.
      if (auto utf8 = convert(utf8_)) return text::from_utf8_lossy(std::string_view(
          reinterpret_cast<const char*>(utf8->data()), utf8->size()));
      auto latin1 = convert(XA_STRING);
      if (!latin1) return fail("the clipboard holds no text");
      return latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(latin1->data()), latin1->size()));
    });
  }

  Result<ClipboardImage> image() override {
    return call<Result<ClipboardImage>>([this]() -> Result<ClipboardImage> {
      if (still_owner()) {
        if (!owned_image_) return fail("the clipboard holds no image");
        return *owned_image_;
      }
      auto data = convert(png_);
      if (!data) return fail("the clipboard holds no image");
      auto decoded = png::decode(*data);
      if (!decoded) return fail(decoded.error());
      return ClipboardImage{decoded->width, decoded->height, std::move(decoded->pixels)};
    });
  }

  Status set_text(std::string_view text) override {
    // Copied here and captured by reference: call() blocks until the task has run, so the copy
    // outlives it.
    std::string copy(text);
    return call<Status>([this, &copy]() -> Status {
      // Ownership is taken first; if the server refuses it, the previous content and flags stay as
      // they were.
      if (Status s = take_ownership(); !s) return s;
      owned_text_ = std::move(copy);
      owned_image_.reset();
      owned_png_.reset();
      return ok();
    });
  }

  Status set_image(const ClipboardImage& image) override {
    // Encoded on the caller's thread, so the clipboard thread never spends time on PNG work; the
    // raw image is kept as well so image() can return it without decoding.
    auto encoded = png::encode(image.width, image.height, image.rgba);
    if (!encoded) return fail(encoded.error());
    auto data = std::make_shared<const Bytes>(std::move(*encoded));
    return call<Status>([this, &image, &data]() -> Status {
      if (Status s = take_ownership(); !s) return s;
      owned_text_.reset();
      owned_image_ = image;
      owned_png_ = data;
      return ok();
    });
  }

  Result<std::vector<bool>> add_marks(std::span<const ClipboardMark> marks) override {
    // Only the current owner can carry marks; take_ownership() clears marked_, so marks apply to
    // the content set last and are reported as one true per mark.
    return call<Result<std::vector<bool>>>([this, &marks]() -> Result<std::vector<bool>> {
      if (!still_owner()) return fail("the clipboard belongs to another program");
      marked_ = true;
      return std::vector<bool>(marks.size(), true);
    });
  }

  std::uint64_t change_count() override {
    return call<std::uint64_t>([this] {
      // The round trip brings every pending owner-change notification into the queue, so drain()
      // counts them before the count is read.
      XSync(d_, False);
      drain();
      return changes_;
    });
  }

 private:
  // Runs f on the clipboard's thread and waits for its result.
  template <class R, class F>
  R call(F f) {
    // The task lives on the caller's stack; capturing it by reference is sound because
    // result.get() blocks until the clipboard thread has run it.
    std::packaged_task<R()> task(std::move(f));
    auto result = task.get_future();
    inbox_.post([&task] { task(); });
    return result.get();
  }

  void run() {
    // A requestor whose window went away makes our answer fail: every call
    // here checks its own result, so the protocol errors of this connection
    // are caught and dropped.
    ErrorTrap trap(d_);
    while (!stop_.load()) {
      inbox_.run();
      drain();
      // wait() returns false only when poll itself failed, which ends the thread.
      if (stop_.load() || !inbox_.wait(d_)) break;
    }
  }

  void drain() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      dispatch(ev);
    }
  }

  // Handles events until one matches or the deadline passes.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline) {
    // Events that do not match are dispatched, not dropped, so requests and transfers are still
    // served during a read.
    const int xfd = ConnectionNumber(d_);
    while (true) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (match(ev)) return ev;
        dispatch(ev);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{xfd, POLLIN, 0};
      // Returns on X input or after the remaining time; the next pass drains whatever arrived.
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  // The server's time now, from a property change of our own window.
  Time server_time() {
    // Appending zero bytes changes nothing but still produces a PropertyNotify carrying the
    // server's timestamp.
    XChangeProperty(d_, window_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d_);
    auto ev = wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == time_property_;
        },
        Clock::now() + kReadTimeout);
    // After the one-second timeout, CurrentTime is used instead.
    return ev ? ev->xproperty.time : CurrentTime;
  }

  Status take_ownership() {
    const Time now = server_time();
    XSetSelectionOwner(d_, clipboard_, window_, now);
    // The server ignores the request when the timestamp is older than the selection's last change,
    // so ownership is confirmed by reading the owner back.
    if (XGetSelectionOwner(d_, clipboard_) != window_) return fail("another program holds the clipboard");
    owned_ = true;
    owned_at_ = now;
    marked_ = false;
    // Our own ownership is counted here; the XFixes notice for our window is skipped in
    // dispatch(), so it is not counted twice.
    ++changes_;
    return ok();
  }

  // Whether the selection is still ours: another program may have taken it
  // before its SelectionClear reached us.
  bool still_owner() {
    if (!owned_) return false;
    if (XGetSelectionOwner(d_, clipboard_) == window_) return true;
    lose_ownership();
    return false;
  }

  void lose_ownership() {
    if (!owned_) return;
    owned_ = false;
    owned_text_.reset();
    owned_image_.reset();
    owned_png_.reset();
    marked_ = false;
    // With XFixes, the new owner's notice already counts this change.
    if (!fixes_) ++changes_;
  }

  // Asks the owner for the selection in the target's form.
  Result<Bytes> convert(Atom target) {
    if (XGetSelectionOwner(d_, clipboard_) == None) return fail("the clipboard is empty");
    // Cleared first so content left from an earlier read is not taken as this answer.
    XDeleteProperty(d_, window_, property_);
    XConvertSelection(d_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(d_);
    auto notify = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
        },
        Clock::now() + kReadTimeout);
    if (!notify) return fail("the clipboard's owner did not answer");
    if (notify->xselection.property == None) return fail("the clipboard has no such content");
    Atom type = None;
    auto first = read_property(&type);
    if (!first) return first;
    // An INCR type means the first read held only a size; deleting it (read_property deletes)
    // tells the owner to send the first chunk.
    if (type != incr_) return first;
    Bytes all;
    while (true) {
      auto chunk_ready = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
          },
          Clock::now() + kReadTimeout);
      if (!chunk_ready) return fail("the clipboard's owner stopped sending");
      auto chunk = read_property(&type);
      if (!chunk) return chunk;
      // A zero-length chunk ends an INCR transfer.
      if (chunk->empty()) return all;
      all.insert(all.end(), chunk->begin(), chunk->end());
    }
  }

  // Reads and deletes our property.
  Result<Bytes> read_property(Atom* type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so LONG_MAX / 4 asks for everything; the True argument
    // deletes the property, which signals an INCR owner to send the next chunk.
    if (XGetWindowProperty(d_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format, &items,
                           &after, &data) != Success) {
      return fail("the clipboard's content could not be read");
    }
    Bytes out;
    if (data) {
      // Xlib hands format-32 data back as an array of long, so each item takes sizeof(long) bytes,
      // not 4.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(data, data + items * unit);
      XFree(data);
    }
    return out;
  }

  void dispatch(const XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        serve(ev.xselectionrequest);
        return;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_ && ev.xselectionclear.window == window_) lose_ownership();
        return;
      case PropertyNotify:
        // A requestor deleting the property we wrote means it took the last chunk and is ready for
        // the next one.
        if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
        return;
      default:
        if (fixes_ && ev.type == fixes_event_ + XFixesSelectionNotify) {
          const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
          // Only other programs' ownership counts here; our own is counted in take_ownership().
          if (n.selection == clipboard_ && n.owner != window_) ++changes_;
        }
        return;
    }
  }

  // The data and type we hand out for a target; none when we have no such form.
  std::optional<std::pair<Atom, std::shared_ptr<const Bytes>>> data_for(Atom target) {
    auto bytes = [](std::string_view s) { return std::make_shared<const Bytes>(s.begin(), s.end()); };
    // The hint is answered only while marks are set and is listed in TARGETS under the same
    // condition.
    if (target == hint_ && marked_) return std::pair{hint_, bytes(kPasswordHint)};
    if (owned_text_) {
      // TEXT is answered as UTF8_STRING; the MIME targets keep their own type.
      if (target == utf8_ || target == text_atom_) return std::pair{utf8_, bytes(*owned_text_)};
      if (target == mime_utf8_ || target == mime_text_) return std::pair{target, bytes(*owned_text_)};
      if (target == XA_STRING) return std::pair{XA_STRING, bytes(utf8_to_latin1(*owned_text_))};
    }
    if (owned_png_ && target == png_) return std::pair{png_, owned_png_};
    return std::nullopt;
  }

  void serve(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = r.display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    // A requestor that names no property gets the answer in a property named after the target.
    const Atom property = r.property == None ? r.target : r.property;
    // Requests stamped before we took ownership are refused, since they asked for an older owner's
    // content.
    const bool ours = r.selection == clipboard_ && owned_ && (r.time == CurrentTime || r.time >= owned_at_);
    if (ours) {
      if (r.target == targets_) {
        std::vector<Atom> list{targets_, timestamp_};
        if (owned_text_) list.insert(list.end(), {utf8_, mime_utf8_, XA_STRING, text_atom_, mime_text_});
        if (owned_png_) list.push_back(png_);
        if (marked_) list.push_back(hint_);
        // Atom is unsigned long, matching Xlib's long-sized storage for format 32.
        XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = property;
      } else if (r.target == timestamp_) {
        const long stamp = static_cast<long>(owned_at_);
        XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&stamp), 1);
        reply.xselection.property = property;
      } else if (auto data = data_for(r.target)) {
        const auto& [type, bytes] = *data;
        // Content up to one chunk goes in a single property; larger content uses INCR.
        if (bytes->size() <= chunk_) {
          XChangeProperty(d_, r.requestor, property, type, 8, PropModeReplace, bytes->data(),
                          static_cast<int>(bytes->size()));
        } else {
          const long size = static_cast<long>(bytes->size());
          // We need the requestor's PropertyDelete events to know when to send each chunk.
          XSelectInput(d_, r.requestor, PropertyChangeMask);
          // The INCR property holds the total size; the first chunk follows once the requestor
          // deletes it.
          XChangeProperty(d_, r.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back({r.requestor, property, type, bytes, 0});
        }
        reply.xselection.property = property;
      }
    }
    // A reply whose property is still None tells the requestor its request was refused.
    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  void continue_transfer(Window requestor, Atom property) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      // For 600000 bytes with chunk_ 261116, the chunks are 261116, 261116, 77768, then 0 at the
      // end.
      const std::size_t n = std::min(chunk_, it->data->size() - it->offset);
      XChangeProperty(d_, requestor, property, it->type, 8, PropModeReplace, it->data->data() + it->offset,
                      static_cast<int>(n));
      it->offset += n;
      if (n == 0) {
        // The zero-length chunk just written ends the transfer for the requestor.
        transfers_.erase(it);
        bool more = false;
        for (const Transfer& t : transfers_) more = more || t.requestor == requestor;
        // The requestor's events are unselected only when no other transfer to it remains.
        if (!more) XSelectInput(d_, requestor, NoEventMask);
      }
      XFlush(d_);
      return;
    }
  }

  Display* d_;
  TaskInbox inbox_;
  Window window_ = None;
  Atom clipboard_, targets_, timestamp_, utf8_, text_atom_, mime_utf8_, mime_text_, png_, incr_, hint_, property_,
      time_property_;
  bool fixes_ = false;
  int fixes_event_ = 0;
  // Largest INCR chunk and largest single-property answer; set in the constructor from the
  // server's request limit.
  std::size_t chunk_ = 4096;

  std::thread thread_;
  std::atomic<bool> stop_{false};

  // Used on the clipboard's thread only.
  bool owned_ = false;
  Time owned_at_ = CurrentTime;
  std::optional<std::string> owned_text_;
  std::optional<ClipboardImage> owned_image_;
  std::shared_ptr<const Bytes> owned_png_;
  bool marked_ = false;
  // Grows with each of our own ownerships, with each foreign owner change when XFixes is present,
  // and with each loss of ownership when it is not.
  std::uint64_t changes_ = 0;
  std::list<Transfer> transfers_;
};

}  // namespace

// The new object takes the connection and closes it in its destructor, including when ready()
// fails here.
Result<std::shared_ptr<Clipboard>> open_clipboard(std::string display_name) {
  Display* d = open_display(display_name);
  if (!d) return fail("Cannot open the X display: ", display_name.empty() ? "$DISPLAY" : display_name);
  auto clipboard = std::make_shared<X11Clipboard>(d);
  if (!clipboard->ready()) return fail("Failed to create the clipboard's wake-up pipe: ", clipboard->error());
  return std::shared_ptr<Clipboard>(std::move(clipboard));
}

}  // namespace dikto::platform::x11
