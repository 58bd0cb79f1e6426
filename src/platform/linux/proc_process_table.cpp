/*
 * Lists processes by reading /proc, where each numeric directory name is a pid. A process's stat
 * file gives its parent, and also its command name when the executable link cannot be read; its
 * exe link gives the executable path. parent_map, parent_of and snapshot read afresh on every call
 * and keep no state. A process that vanishes mid-listing drops out rather than failing the call.
 * The two stat parsers are free functions, so the text can be parsed without a live process.
 */
#include "platform/linux/proc_process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>

namespace dikto::platform::linux_backend {
namespace {

// Accepts only a whole string of decimal digits that fits in 32 bits: ".", "self", "12a" and an
// empty name all give nullopt, and a value above 4294967295 fails as out of range.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Read with plain read(2): a process that ends after the open makes the read
// fail with ESRCH, which a stream buffer would throw out of the listing.
std::optional<std::string> read_stat(std::uint32_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string stat;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  // A read error at any point discards what was read, so a partial stat line is never parsed.
  if (got < 0) return std::nullopt;
  return stat;
}

std::optional<std::uint32_t> read_parent(std::uint32_t pid) {
  const auto stat = read_stat(pid);
  return stat ? parent_from_stat(*stat) : std::nullopt;
}

// The executable behind /proc/<pid>/exe. The kernel marks a file removed
// since the start with " (deleted)"; the mark goes when no such file exists.
std::optional<std::string> read_exe(std::uint32_t pid) {
  std::string link(4096, '\0');
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link.data(), link.size());
  // readlink does not terminate the text and cuts a long target silently, so a result that fills
  // the whole 4096-byte buffer may be cut and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;
  link.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  std::error_code ec;
  // Example: "/opt/app/bin/tool (deleted)" becomes "/opt/app/bin/tool" when no file by the marked
  // name exists; a file truly named with the suffix keeps it.
  if (link.ends_with(kDeleted) && !std::filesystem::exists(link, ec)) link.resize(link.size() - kDeleted.size());
  return link;
}

class ProcProcessTable final : public ProcessTable {
 public:
  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  ProcessParents parent_map() override {
    ProcessParents out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
      const auto pid = parse_pid(e->d_name);
      if (!pid) continue;
      // A process may end between the listing and the read: it is left out.
      if (const auto parent = read_parent(*pid)) out.emplace(*pid, *parent);
    }
    ::closedir(dir);
    return out;
  }

  std::optional<std::uint32_t> parent_of(std::uint32_t pid) override { return read_parent(pid); }

  std::vector<ProcessEntry> snapshot() override {
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
      const auto pid = parse_pid(e->d_name);
      if (!pid) continue;
      ProcessEntry entry{*pid, {}, read_exe(*pid)};
      if (entry.exe_path) entry.name = std::filesystem::path(*entry.exe_path).filename().string();
      // When the exe link is unreadable, the stat name stands in; only when stat is also
      // unreadable is the process left out.
      if (entry.name.empty()) {
        const auto stat = read_stat(*pid);
        if (!stat) continue;  // ended meanwhile
        entry.name = name_from_stat(*stat).value_or("");
      }
      out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
  }
};

}  // namespace

std::shared_ptr<ProcessTable> make_proc_process_table() { return std::make_shared<ProcProcessTable>(); }

std::optional<std::string> name_from_stat(std::string_view stat) {
  // The first "(" and the last ")" enclose the name even when it holds parentheses: "7 (a) b) S 1"
  // gives "a) b".
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return std::string(stat.substr(open + 1, close - open - 1));
}

std::optional<std::uint32_t> parent_from_stat(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // ") S 1234 ..."
  std::string_view rest = stat.substr(close + 1);
  // Skips leading spaces, returns the text up to the next space and keeps the rest, so ") S 1234
  // 5" yields "S" and then "1234".
  auto next_field = [&]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return field;
  };
  next_field();  // state
  return parse_pid(next_field());
}

}  // namespace dikto::platform::linux_backend
