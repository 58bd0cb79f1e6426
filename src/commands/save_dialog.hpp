#pragma once
// Where an export goes: the user picks the file in the desktop's save dialog
// (platform::FileDialogs, managed by the application). The commands never take
// a target path from the page.

#include <filesystem>

#include "core/result.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/window_host.hpp"

namespace dikto::commands {

inline constexpr std::string_view kSaveCancelled = "Save cancelled";

// Shows the dialog and blocks until it closes (call it on the blocking pool).
// A cancel, a dialog that fails and a missing dialog service all answer
// "Save cancelled"; a failure is logged.
Result<std::filesystem::path> ask_save_path(const platform::WindowHost& app, const platform::SaveDialogRequest& request);

// The current UTC time as "%Y%m%d-%H%M%S", the stamp of suggested file names.
std::string file_name_stamp();

}  // namespace dikto::commands
