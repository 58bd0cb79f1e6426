#pragma once
// Desktop services of an XDG desktop: opening with xdg-open, the autostart
// entry and the URL-scheme handler entry.

#include <filesystem>
#include <string>

#include "platform/autostart.hpp"
#include "platform/deep_links.hpp"
#include "platform/opener.hpp"

namespace dikto::platform::linux_backend {

// xdg-open with the target as its one argument.
class XdgOpener final : public Opener {
 public:
  Status open(std::string_view target) override;
};

// <config home>/autostart/<file_stem>.desktop, starting `executable` with no
// arguments under the name `name`.
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path config_home, std::string name, std::string file_stem,
               std::filesystem::path executable);
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;
  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::string name_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// <data home>/applications/<file_stem>-url-handler.desktop, starting
// `executable` with the link (a second start), made the default handler of
// x-scheme-handler/<scheme> with xdg-mime.
class XdgDeepLinks final : public DeepLinks {
 public:
  XdgDeepLinks(std::filesystem::path data_home, std::string name, std::string file_stem,
               std::filesystem::path executable);
  Status register_scheme(std::string_view scheme) override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path data_home_;
  std::string name_;
  std::string file_stem_;
  std::filesystem::path executable_;
};

}  // namespace dikto::platform::linux_backend
