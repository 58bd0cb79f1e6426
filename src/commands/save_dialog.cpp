/*
 * Shows the desktop save dialog through the application's FileDialogs state and turns every way of
 * not getting a path into the one "Save cancelled" failure. It also makes the time stamp used in
 * suggested file names.
 */
#include "commands/save_dialog.hpp"

#include "core/log.hpp"
#include "core/time.hpp"
#include "history/workspace_export.hpp"

namespace dikto::commands {

Result<std::filesystem::path> ask_save_path(const platform::WindowHost& app,
                                            const platform::SaveDialogRequest& request) {
  auto dialogs = app.try_state<platform::FileDialogs>();
  if (!dialogs) {
    log::warn("dikto_voice::commands", "No save dialog is available");
    return fail(std::string(kSaveCancelled));
  }
  auto chosen = dialogs->save_file(request);
  if (!chosen) log::warn("dikto_voice::commands", "Save dialog failed: {}", chosen.error());
  // chosen holds an optional path: a dialog error and an empty optional (the user closed the
  // dialog) both end here.
  if (!chosen || !*chosen) return fail(std::string(kSaveCancelled));
  return **chosen;
}

std::string file_name_stamp() { return history::export_file_stamp(time::system_clock().now()); }

}  // namespace dikto::commands
