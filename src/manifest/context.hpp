#pragma once
// The application's context: its identity and package, its two windows, the
// build, bundle and plugin settings, the embedded front end, the permission
// authority (resolved.hpp), the window icon and the global scripts, built once at start (on a thread of its own, see
// app/run.hpp) from constants of the program alone.
//
//   auto context = manifest::build_context(front_end_assets);
//   // context->config.identifier == "com.dikto.voice"

#include <string_view>

#include "core/result.hpp"
#include "platform/app_context.hpp"

namespace dikto::manifest {

inline constexpr std::string_view kProductName = "Dikto";
inline constexpr std::string_view kVersion = "1.0.0-beta.5";
// Names the application to the desktop: the single-instance folder is called so.
inline constexpr std::string_view kIdentifier = "com.dikto.voice";
inline constexpr std::string_view kPackageName = "dikto-voice";
inline constexpr std::string_view kAuthors = "Dikto Team";
inline constexpr std::string_view kDescription =
    "Dikto turns what you say into text in whichever application has the focus.";

// The window icon: 32 x 32 pixels, RGBA.
platform::Icon default_window_icon();

// The whole context. A built-in value that fails to parse (the development
// server URL, the version) or a permission reference that does not resolve is
// an error whose text says so; the application ends on it.
Result<platform::AppContext> build_context(const platform::AssetSet& assets);

}  // namespace dikto::manifest
