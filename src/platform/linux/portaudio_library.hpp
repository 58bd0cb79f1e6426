#pragma once
// PortAudio's functions, from the library loaded when the sound system is
// first opened (a device listed, a sound played): PortAudio and the sound
// systems it pulls in (ALSA, JACK, the sound server's client) are not loaded
// while the program starts.

#include <portaudio.h>

#include <string>

#include "core/shared_library.hpp"

#define DIKTO_PORTAUDIO_FUNCTIONS(X)                          \
  X(AbortStream, Pa_AbortStream)                              \
  X(CloseStream, Pa_CloseStream)                              \
  X(GetDefaultInputDevice, Pa_GetDefaultInputDevice)          \
  X(GetDefaultOutputDevice, Pa_GetDefaultOutputDevice)        \
  X(GetDeviceCount, Pa_GetDeviceCount)                        \
  X(GetDeviceInfo, Pa_GetDeviceInfo)                          \
  X(GetErrorText, Pa_GetErrorText)                            \
  X(Initialize, Pa_Initialize)                                \
  X(OpenStream, Pa_OpenStream)                                \
  X(SetStreamFinishedCallback, Pa_SetStreamFinishedCallback)  \
  X(StartStream, Pa_StartStream)                              \
  X(StopStream, Pa_StopStream)                                \
  X(Terminate, Pa_Terminate)                                  \
  X(WriteStream, Pa_WriteStream)

namespace dikto::platform::linux_backend {

struct PortAudio {
  DIKTO_PORTAUDIO_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};

// The library, loaded once, with the diagnostics that the sound libraries
// it pulls in print by themselves sent to the log at debug level; the
// loader's reason (which names the library) when it cannot be loaded.
const Result<PortAudio>& portaudio_library();

// Loads PortAudio if needed and initialises it (once more: PortAudio counts
// its initialisations). Call with portaudio_mutex() held.
Status start_portaudio();

// Its functions, once portaudio_library() has them.
inline const PortAudio& portaudio() { return *portaudio_library(); }

inline std::string portaudio_error_text(PaError err) { return portaudio().GetErrorText(err); }

}  // namespace dikto::platform::linux_backend
