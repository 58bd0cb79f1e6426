// The framework plugins' commands that the application answers itself.

#include "commands/all_commands.hpp"
#include "platform/opener.hpp"

namespace dikto::commands {

void register_plugin_commands(CommandSet& set, std::shared_ptr<const manifest::PermissionAuthority> authority) {
  // Opens a URL with the desktop's default handler, within the opener's scope.
  set.async("plugin:opener|open_url", args(arg::app(), arg::text("url"), arg::optional_text("with")),
            [authority](platform::AppHandle app, std::string url, std::optional<std::string> with) -> Status {
              const manifest::ScopeLists* scope = authority->global_scope("opener");
              if (Status allowed = manifest::check_open_url(scope ? *scope : manifest::ScopeLists{}, url, with);
                  !allowed) {
                return allowed;
              }
              auto opener = app->try_state<platform::Opener>();
              if (!opener) return fail("Failed to open url: no opener is available");
              return opener->open(url);
            });
}

}  // namespace dikto::commands
