/*
 * Answers system questions on Linux straight from the kernel: memory from sysinfo(2) and
 * /proc/<pid>/statm, identity from geteuid, getpid, uname and /proc/self/exe, and loopback
 * listeners from the text of /proc/net/tcp and tcp6. The table and os-release parsers are free
 * functions that take text, and LinuxSystemInfo only reads the files and passes that text in.
 * Failures give 0, "Unknown", nullopt or an empty list rather than an error.
 */
#include "platform/linux/linux_system_info.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/text.hpp"

namespace dikto::platform::linux_backend {
namespace {

// The st column of a socket in LISTEN state, as the kernel prints it in hex (TCP_LISTEN is 10).
constexpr std::string_view kListen = "0A";
constexpr std::string_view kUnknown = "Unknown";

// The whole text must parse: trailing characters or an empty string fail. Example: "1F90" gives
// 8080.
bool parse_hex32(std::string_view text, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as it lies in memory,
// so the parsed words are copied back unchanged.
bool takes_loopback_v4(std::string_view hex) {
  std::uint32_t raw = 0;
  if (hex.size() != 8 || !parse_hex32(hex, raw)) return false;
  return raw == 0 || raw == htonl(INADDR_LOOPBACK);
}

bool takes_loopback_v6(std::string_view hex) {
  if (hex.size() != 32) return false;
  in6_addr address{};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = 0;
    if (!parse_hex32(hex.substr(static_cast<std::size_t>(i) * 8, 8), word)) return false;
    std::memcpy(reinterpret_cast<char*>(&address) + i * 4, &word, 4);
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  std::uint32_t v4 = 0;
  std::memcpy(&v4, reinterpret_cast<const char*>(&address) + 12, 4);
  return v4 == 0 || v4 == htonl(INADDR_LOOPBACK);
}

// A file that cannot be opened gives an empty string, which the table parser reads as having no
// rows.
std::string read_all(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  std::uint64_t total_memory_bytes() override {
    struct sysinfo info{};
    // Returns 0 when the call fails. totalram is counted in units of mem_unit bytes, so the
    // product is in bytes.
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  }
  std::uint32_t own_uid() override { return static_cast<std::uint32_t>(::geteuid()); }
  Result<std::vector<std::uint32_t>> loopback_listener_uids(std::uint16_t port) override {
    // When tcp6 is missing (IPv6 turned off), its empty text adds nothing.
    std::vector<std::uint32_t> uids = loopback_listener_uids_in(read_all("/proc/net/tcp"), false, port);
    const std::vector<std::uint32_t> v6 = loopback_listener_uids_in(read_all("/proc/net/tcp6"), true, port);
    uids.insert(uids.end(), v6.begin(), v6.end());
    return uids;
  }
  // statm: size resident shared text lib data dt, in pages.
  std::map<std::uint32_t, std::uint64_t> resident_memory_bytes(std::span<const std::uint32_t> pids) override {
    std::map<std::uint32_t, std::uint64_t> out;
    // sysconf returns -1 on failure, and then 4096 bytes per page is assumed.
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const std::uint32_t pid : pids) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
      std::uint64_t size = 0, resident = 0;
      // Only the second field (resident pages) is used. A pid whose file is gone or unreadable is
      // left out of the map rather than given 0. Example: 2560 pages × 4096 = 10485760 bytes.
      if (in >> size >> resident) out[pid] = resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
    }
    return out;
  }

  std::string os_name() override { return "linux"; }
  std::string os_version() override {
    struct utsname names{};
    // release is the kernel's release string, not the distribution's version.
    return ::uname(&names) == 0 ? std::string(names.release) : std::string(kUnknown);
  }
  std::string architecture() override {
    struct utsname names{};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string(kUnknown);
  }
  OsRelease os_release() override { return read_os_release(); }
  std::optional<std::filesystem::path> executable_path() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
  }
  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

// The first line holds headers. A row counts only if it parses through the uid column, is in
// LISTEN state, has the given port and has a loopback or any-address. Example: local
// 0100007F:1F90, st 0A, uid 1000 gives 1000 for port 8080.
std::vector<std::uint32_t> loopback_listener_uids_in(std::string_view table, bool ipv6, std::uint16_t port) {
  std::vector<std::uint32_t> uids;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    std::uint32_t uid = 0;
    // Rows too short to reach the uid column are skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != kListen) continue;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    std::uint32_t local_port = 0;
    // The port is parsed as 32 bits and then compared, so ":1F90" matches 8080 and a malformed
    // port skips the row.
    if (!parse_hex32(std::string_view(local).substr(colon + 1), local_port) || local_port != port) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (ipv6 ? takes_loopback_v6(address) : takes_loopback_v4(address)) uids.push_back(uid);
  }
  return uids;
}

std::shared_ptr<SystemInfo> make_linux_system_info() { return std::make_shared<LinuxSystemInfo>(); }

// Lines without '=', with '=' first, or whose name has a character other than a letter, digit or
// underscore are skipped. out[] assignment lets a later line overwrite an earlier one with the
// same name.
std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, equals);
    const bool valid_name = std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!valid_name) continue;
    // Example: "Ubuntu" in matching quotes gives Ubuntu, while a value opening with " and closing
    // with ' keeps both characters.
    std::string_view value = std::string_view(line).substr(equals + 1);
    // Quotes count only in pairs around the whole value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      constexpr std::string_view kEscaped = "\\$\"'`";
      // Example: a\$b gives a$b. A backslash before any other character, or at the very end, is
      // kept.
      if (value[i] == '\\' && i + 1 < value.size() && kEscaped.find(value[i + 1]) != std::string_view::npos) ++i;
      unescaped += value[i];
    }
    // The values are shown: bytes that are not UTF-8 become U+FFFD.
    out[std::string(name)] = text::from_utf8_lossy(unescaped);
  }
  return out;
}

OsRelease read_os_release(const std::filesystem::path& root) {
  // /etc wins over /usr/lib. The first file that opens is used even if it lacks the keys, and then
  // those fields are nullopt.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / file);
    if (!in) continue;
    const auto vars = parse_os_release(std::string(std::istreambuf_iterator<char>(in), {}));
    const auto get = [&](const char* key) -> std::optional<std::string> {
      const auto it = vars.find(key);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return {get("NAME"), get("PRETTY_NAME"), get("VERSION_ID")};
  }
  // Neither file opens, so every field is empty.
  return {};
}

}  // namespace dikto::platform::linux_backend
