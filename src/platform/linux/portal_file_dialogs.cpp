#include "platform/linux/portal_file_dialogs.hpp"

#include <chrono>
#include <random>
#include <string_view>

#include "platform/linux/session_bus.hpp"

namespace dikto::platform::linux_backend {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A Response signal as it arrived, kept until the request's own path is known.
struct Response {
  std::string path;
  std::string sender;
  // Defaults to 2, the portal's code for an ending other than success or cancel, so an unreadable
  // signal never counts as a choice.
  std::uint32_t code = 2;
  std::vector<std::string> uris;
};

struct Listener {
  // Every Response on the bus is kept, because one can arrive before save_file knows its request
  // path.
  std::vector<Response> responses;
  bool portal_gone = false;
};

// Returns -1 for a non-hex character, which makes the decoder reject the URI.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "ua{sv}", keeping the "uris" member; an unreadable signal keeps code 2.
int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& listener = *static_cast<Listener*>(userdata);
  Response response;
  response.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  response.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  std::uint32_t code = 0;
  // The code and the options dictionary are read in order. Any failure stops the walk, and uris
  // already gathered stay in the response.
  bool readable = sd_bus_message_read(m, "u", &code) >= 0 && sd_bus_message_enter_container(m, 'a', "{sv}") >= 0;
  while (readable && sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) {
      readable = false;
      break;
    }
    // If the uris variant does not hold "as", entering it fails and the entry is skipped like any
    // other key.
    if (std::string_view(key) == "uris" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "s") < 0) {
        readable = false;
        break;
      }
      const char* uri = nullptr;
      while (sd_bus_message_read(m, "s", &uri) > 0) response.uris.emplace_back(uri);
      // Exits twice, first the string array and then the variant; the entry itself is exited
      // below.
      readable = sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
    } else {
      readable = sd_bus_message_skip(m, "v") >= 0;
    }
    readable = readable && sd_bus_message_exit_container(m) >= 0;
  }
  // The code is stored only when the whole body parsed; otherwise the default 2 stays.
  if (readable) response.code = code;
  listener.responses.push_back(std::move(response));
  return 0;
}

int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  // An empty new owner means the name was released.
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner[0] == '\0') {
    static_cast<Listener*>(userdata)->portal_gone = true;
  }
  return 0;
}

// The portal builds the request's object path from handle_token, and random_device gives a new
// token for each call, such as "dikto123456".
std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> pick;
  return "dikto" + std::to_string(pick(device));
}

// Reads the error text before freeing the error, and prefixes it, for example "The file chooser
// could not be opened: ".
std::unexpected<std::string> failed(std::string_view what, sd_bus_error& error, int r) {
  std::string cause = bus_error_text(error, r);
  sd_bus_error_free(&error);
  return fail(std::string("The file chooser ") + std::string(what) + ": ", cause);
}

// SaveFile("", "", {handle_token, current_name, filters: [(name, [(0, "*.ext")])]}).
int append_save_request(sd_bus_message* call, const SaveDialogRequest& request, const std::string& token) {
  // Example: extension "txt" gives "*.txt". The 0 in the (us) pair marks a glob pattern rather
  // than a MIME type.
  const std::string pattern = "*." + request.extension;
  // An empty parent window and an empty title.
  int r = sd_bus_message_append(call, "ss", "", "");
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "current_name", "s", request.suggested_name.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(call, "s", "filters");
  if (r >= 0) r = sd_bus_message_open_container(call, 'v', "a(sa(us))");
  if (r >= 0) {
    r = sd_bus_message_append(call, "a(sa(us))", 1, request.filter_name.c_str(), 1, 0u, pattern.c_str());
  }
  // Three closes, in reverse order of opening: the filters variant, its dictionary entry, and then
  // the options array.
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_close_container(call);
  return r;
}

}  // namespace

PortalFileDialogs::PortalFileDialogs(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}

Result<std::optional<std::filesystem::path>> PortalFileDialogs::save_file(const SaveDialogRequest& request) {
  auto bus = open_session_bus(bus_address_);
  if (!bus) return std::unexpected(bus.error());
  sd_bus* b = bus->get();
  sd_bus_error error = SD_BUS_ERROR_NULL;

  // Listen before asking, so an answer that comes at once is not missed.
  Listener listener;
  sd_bus_slot* raw_slot = nullptr;
  // Has no sender or path filter, because the request path is unknown until SaveFile answers; the
  // loop below does the filtering.
  int r = sd_bus_match_signal(b, &raw_slot, nullptr, nullptr, "org.freedesktop.portal.Request", "Response",
                              on_response, &listener);
  SlotHandle response_slot(raw_slot);
  if (r < 0) return failed("could not be watched", error, r);
  // raw_slot is reused here. response_slot already owns the first slot, and owner_slot takes the
  // second.
  r = sd_bus_match_signal(b, &raw_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", on_owner_changed, &listener);
  SlotHandle owner_slot(raw_slot);
  if (r < 0) return failed("could not be watched", error, r);

  sd_bus_message* raw_call = nullptr;
  r = sd_bus_message_new_method_call(b, &raw_call, kPortal, kPortalPath, "org.freedesktop.portal.FileChooser",
                                     "SaveFile");
  MessageHandle call(raw_call);
  if (r >= 0) r = append_save_request(call.get(), request, random_token());
  sd_bus_message* raw_reply = nullptr;
  // A timeout of 0 selects sd-bus's default timeout for the SaveFile call itself. The wait for the
  // user happens in the loop.
  if (r >= 0) r = sd_bus_call(b, call.get(), 0, &error, &raw_reply);
  MessageHandle reply(raw_reply);
  if (r < 0) return failed("could not be opened", error, r);
  const char* handle = nullptr;
  if (r = sd_bus_message_read(reply.get(), "o", &handle); r < 0) return failed("gave no request", error, r);
  // Only the portal that took the request may answer it.
  const std::string portal = sd_bus_message_get_sender(reply.get()) ? sd_bus_message_get_sender(reply.get()) : "";
  const std::string request_path = handle;

  while (true) {
    // The collected responses are checked on every turn, including any dispatched on the previous
    // pass.
    for (const auto& response : listener.responses) {
      if (response.path == request_path && response.sender == portal) {
        return path_of_portal_answer(response.code, response.uris);
      }
    }
    if (listener.portal_gone) return fail("The file chooser went away before it answered");
    // A positive result means a message was dispatched, so the list is checked again before
    // waiting.
    r = sd_bus_process(b, nullptr);
    if (r < 0) return failed("connection broke", error, r);
    if (r > 0) continue;
    // Waits at most one second for input and then loops; the dialog as a whole has no time limit.
    r = sd_bus_wait(b, std::chrono::microseconds(std::chrono::seconds(1)).count());
    if (r < 0) return failed("connection broke", error, r);
  }
}

std::optional<std::filesystem::path> path_of_portal_answer(std::uint32_t response,
                                                           const std::vector<std::string>& uris) {
  constexpr std::string_view kScheme = "file://";
  if (response != 0 || uris.size() != 1 || !uris[0].starts_with(kScheme)) return std::nullopt;
  const std::string_view encoded = std::string_view(uris[0]).substr(kScheme.size());
  if (!encoded.starts_with('/')) return std::nullopt;  // a host or a relative path
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Example: "/tmp/a%20b.txt" decodes to "/tmp/a b.txt". A '%' without two hex digits after it
    // rejects the whole URI.
    const int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(encoded[i + 2]) : -1;
    // %00 would put a NUL byte inside the path, so it is refused.
    if (low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return std::filesystem::path(path);
}

}  // namespace dikto::platform::linux_backend
