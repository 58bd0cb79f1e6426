#include "platform/linux/portaudio_library.hpp"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "core/log.hpp"

namespace dikto::platform::linux_backend {
namespace {

constexpr std::string_view kSoundLibrariesLog = "dikto_voice::platform::audio";

// ALSA's text for an error code, from the library PortAudio loaded.
decltype(&::snd_strerror) alsa_strerror = nullptr;

void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (err != 0 && alsa_strerror != nullptr) {
    log::debug(kSoundLibrariesLog, "ALSA {}:{} ({}) {}: {}", file, line, function, text, alsa_strerror(err));
  } else {
    log::debug(kSoundLibrariesLog, "ALSA {}:{} ({}) {}", file, line, function, text);
  }
}

void jack_message(const char* text) {
  if (text != nullptr && *text != '\0') log::debug(kSoundLibrariesLog, "JACK {}", text);
}

// ALSA and JACK, which PortAudio loads with it, print their own diagnostics
// on the terminal: dozens of lines while PortAudio probes a machine without
// a sound card or a JACK server. Their handlers send them to the log at debug
// level instead. A library PortAudio was built without has nothing to say.
void quiet_sound_libraries() {
  if (auto alsa = SharedLibrary::loaded("libasound.so.2")) {
    decltype(&::snd_lib_error_set_handler) set_handler = nullptr;
    if (alsa->bind(set_handler, "snd_lib_error_set_handler") && alsa->bind(alsa_strerror, "snd_strerror")) {
      set_handler(alsa_message);
    }
  }
  if (auto jack = SharedLibrary::loaded("libjack.so.0")) {
    using SetFunction = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      SetFunction set = nullptr;
      if (jack->bind(set, name)) set(jack_message);
    }
  }
}

}  // namespace

const Result<PortAudio>& portaudio_library() {
  static const Result<PortAudio> loaded = [] {
    auto api = load_functions<PortAudio>("libportaudio.so.2", [](const SharedLibrary& library, PortAudio& api) -> Status {
      DIKTO_PORTAUDIO_FUNCTIONS(DIKTO_LIBRARY_BIND)
      return ok();
    });
    if (api) quiet_sound_libraries();
    return api;
  }();
  return loaded;
}

Status start_portaudio() {
  const Result<PortAudio>& library = portaudio_library();
  if (!library) return fail(library.error());
  if (const PaError err = library->Initialize(); err != paNoError) return fail(portaudio_error_text(err));
  return ok();
}

}  // namespace dikto::platform::linux_backend
