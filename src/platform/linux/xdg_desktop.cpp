/*
 * Provides the opener, autostart and URL-handler services on top of the xdg.hpp helpers. Entry
 * text comes from desktop_exec and desktop_entry and is written with files::write_atomic; xdg-open
 * and xdg-mime are started with run_program. Autostart is on exactly when its entry file exists.
 */
#include "platform/linux/xdg_desktop.hpp"

#include "core/files.hpp"
#include "platform/linux/xdg.hpp"

namespace dikto::platform::linux_backend {

Status XdgOpener::open(std::string_view target) {
  // It is not waited on, so success means only that xdg-open started; its own failure to open the
  // target goes unseen.
  auto run = run_program({"xdg-open", std::string(target)}, /*wait=*/false);
  if (!run) return std::unexpected(run.error());
  return ok();
}

// The entry's path is fixed at construction.
XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::string name, std::string file_stem,
                           std::filesystem::path executable)
    : name_(std::move(name)),
      entry_(config_home / "autostart" / (file_stem + ".desktop")),
      executable_(std::move(executable)) {}

Status XdgAutostart::enable() {
  // With no field code the program starts without arguments. A path with a control character fails
  // here, before anything is written.
  auto exec = desktop_exec(executable_);
  if (!exec) return std::unexpected(exec.error());
  const std::string text = desktop_entry({{"Type", "Application"},
                                          {"Version", "1.0"},
                                          {"Name", name_},
                                          {"Comment", "Start " + name_ + " when you log in"},
                                          {"Exec", *exec},
                                          {"Terminal", "false"},
                                          {"X-GNOME-Autostart-enabled", "true"}});
  // create_dirs makes a missing autostart folder.
  return files::write_atomic(entry_, text, {.create_dirs = true});
}

Status XdgAutostart::disable() {
  std::error_code ec;
  // Removing a file that is absent is not an error, so disabling twice succeeds.
  std::filesystem::remove(entry_, ec);
  if (ec) return fail("Failed to remove " + entry_.string() + ": " + ec.message());
  return ok();
}

Result<bool> XdgAutostart::is_enabled() {
  std::error_code ec;
  // A missing file gives false; only a failed check, such as a refused permission, is an error.
  const bool exists = std::filesystem::exists(entry_, ec);
  if (ec) return fail("Failed to read " + entry_.string() + ": " + ec.message());
  return exists;
}

XdgDeepLinks::XdgDeepLinks(std::filesystem::path data_home, std::string name, std::string file_stem,
                           std::filesystem::path executable)
    : data_home_(std::move(data_home)),
      name_(std::move(name)),
      file_stem_(std::move(file_stem)),
      executable_(std::move(executable)) {}

std::filesystem::path XdgDeepLinks::entry_path() const {
  return data_home_ / "applications" / (file_stem_ + "-url-handler.desktop");
}

Status XdgDeepLinks::register_scheme(std::string_view scheme) {
  // %u passes the link as one argument after the quoted path.
  auto exec = desktop_exec(executable_, "%u");
  if (!exec) return std::unexpected(exec.error());
  // For example, the scheme "dikto" gives "x-scheme-handler/dikto"; the MimeType list ends with
  // ";".
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  const std::string text = desktop_entry({{"Type", "Application"},
                                          {"Version", "1.0"},
                                          {"Name", name_},
                                          {"Comment", "Opens " + std::string(scheme) + ":// links in " + name_},
                                          {"Exec", *exec},
                                          {"Terminal", "false"},
                                          {"NoDisplay", "true"},
                                          {"MimeType", mime + ";"}});
  const std::filesystem::path entry = entry_path();
  if (Status s = files::write_atomic(entry, text, {.create_dirs = true}); !s) return s;
  // The entry is written first so xdg-mime can find it by file name. Waiting lets a nonzero exit
  // become this call's failure; the written entry stays in place then.
  auto status = run_program({"xdg-mime", "default", entry.filename().string(), mime}, /*wait=*/true);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return fail("xdg-mime default failed with exit status " + std::to_string(*status));
  return ok();
}

}  // namespace dikto::platform::linux_backend
