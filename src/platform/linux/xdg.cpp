/*
 * Finds the XDG per-user base folders, builds desktop-entry text and starts helper programs.
 * base_dir serves both folder lookups. desktop_exec and desktop_entry build the text written into
 * entry files. run_program spawns through posix_spawnp and reaps the child either inline or on a
 * detached thread.
 */
#include "platform/linux/xdg.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/env.hpp"
#include "core/files.hpp"

// Handed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace dikto::platform::linux_backend {
namespace {

Result<std::filesystem::path> base_dir(const char* variable, const char* under_home) {
  // An unset, empty or relative value falls back to HOME.
  if (auto value = env::read(variable); value && std::filesystem::path(*value).is_absolute()) return *value;
  auto home = env::read("HOME");
  if (!home || home->empty()) {
    return fail(std::string("Could not find the folder of ") + variable + ": HOME is not set");
  }
  return std::filesystem::path(*home) / under_home;
}

// Inside double quotes, these four take a backslash; "%" is written twice.
std::string quote_exec_argument(std::string_view arg) {
  // For example, the path a"b%c becomes "a\"b%%c".
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The string escapes of a desktop-entry value.
std::string escape_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> xdg_config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> xdg_data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::string> desktop_exec(const std::filesystem::path& executable, std::string_view field_code) {
  const std::string& path = executable.native();
  // Compared as unsigned bytes, so UTF-8 bytes of 0x80 and above pass; only control characters and
  // DEL are refused.
  for (const unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return fail("The program path cannot be written in a desktop entry: " + path);
  }
  std::string exec = quote_exec_argument(path);
  if (!field_code.empty()) {
    exec += ' ';
    exec += field_code;
  }
  return exec;
}

std::string desktop_entry(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text = "[Desktop Entry]\n";
  for (const auto& [key, value] : keys) text += key + "=" + escape_value(value) + "\n";
  return text;
}

Result<int> run_program(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return fail("Failed to run: no program");
  std::vector<char*> args;
  // posix_spawnp takes char* const[]; the strings stay alive in argv for the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The child starts with no blocked signals and with default handling of every signal, whatever
  // this process masks or ignores.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error number is returned directly, not through errno.
  const int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail("Failed to run " + argv[0] + ": " + files::os_error_text(err));

  if (!wait) {
    // The detached thread reaps the child so it does not linger as a zombie; the caller gets 0
    // without any exit status.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return 0;
  }
  int status = 0;
  // Waiting is retried on EINTR; any other error fails the call.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("Failed to run " + argv[0] + ": " + files::os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal is an error naming the signal number.
  return fail("Failed to run " + argv[0] + ": ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace dikto::platform::linux_backend
