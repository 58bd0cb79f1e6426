// The XDG desktop services: the autostart entry, the URL-scheme handler entry
// (both checked by desktop-file-validate) and xdg-open's argument vector.

#include "platform/linux/xdg_desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/linux/xdg.hpp"

namespace dikto::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// Each instance makes a fresh directory: mkdtemp fills in the XXXXXX part of the template. The
// directory and everything in it are removed on destruction.
class DesktopFolder {
 public:
  DesktopFolder() {
    std::string tmpl = (fs::temp_directory_path() / "dikto-xdg-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~DesktopFolder() { fs::remove_all(root_); }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

// Sets environment variables for the test and restores them.
class Env {
 public:
  // The earlier value, or the fact that there was none, is saved before it is overwritten.
  // Returning *this lets calls chain.
  Env& set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
    return *this;
  }
  ~Env() {
    // Restoring in reverse order means a variable set twice, as PATH is in the opener test, gets
    // back its value from before the first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes. A missing file gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// desktop-file-validate's verdict: empty when it accepts the file.
std::optional<std::string> validate(const fs::path& entry) {
  // The tool's output goes to a side file next to the entry, which is read and then removed.
  const fs::path out = entry.string() + ".validate";
  const std::string command = "desktop-file-validate '" + entry.string() + "' >'" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::string said = read_text(out);
  fs::remove(out);
  // On failure this returns what the tool printed, or the exit status when it printed nothing.
  if (status != 0) return said.empty() ? "exit status " + std::to_string(status) : said;
  return std::nullopt;
}

bool have(const char* program) {
  // command -v exits with 0 only when the program is found on PATH.
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// An executable path with a space and with each character that Exec quoting treats specially.
const fs::path kAwkwardExe = "/opt/My Apps/di$k\"to`%\\x";

TEST(DesktopExec, QuotesThePathAsDesktopEntriesRequire) {
  // The path goes in double quotes, and a field code follows after one space.
  EXPECT_EQ(desktop_exec("/usr/bin/dikto"), Result<std::string>("\"/usr/bin/dikto\""));
  EXPECT_EQ(desktop_exec("/usr/bin/dikto", "%u"), Result<std::string>("\"/usr/bin/dikto\" %u"));
  // Each of " ` $ \ takes a backslash, % is doubled; the entry's string
  // escaping then doubles every backslash.
  EXPECT_EQ(desktop_entry({{"Exec", *desktop_exec(kAwkwardExe)}}),
            "[Desktop Entry]\nExec=\"/opt/My Apps/di\\\\$k\\\\\"to\\\\`%%\\\\\\\\x\"\n");
  // A newline cannot be written in an Exec value, so there is no result.
  EXPECT_FALSE(desktop_exec("/opt/new\nline").has_value());
}

TEST(XdgAutostart, EveryCallWritesOrRemovesTheEntry) {
  if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  DesktopFolder home;
  XdgAutostart autostart(home.path() / "config", "Dikto", "dikto", kAwkwardExe);
  const fs::path entry = home.path() / "config" / "autostart" / "dikto.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);

  ASSERT_TRUE(autostart.enable().has_value());
  const std::string written = read_text(entry);
  EXPECT_NE(written.find("\nName=Dikto\n"), std::string::npos) << written;
  EXPECT_EQ(validate(entry), std::nullopt);
  EXPECT_EQ(autostart.is_enabled(), Result<bool>(true));

  // A hand-edited entry must not survive: enable has to rewrite the whole file, byte for byte as
  // it wrote it the first time.
  std::ofstream(entry) << "[Desktop Entry]\nHidden=true\n";  // changed by hand
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(read_text(entry), written);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(autostart.disable().has_value());  // nothing to remove
  EXPECT_EQ(autostart.is_enabled(), Result<bool>(false));

  std::ofstream(home.path() / "file") << "x";
  // The config directory is a regular file here, so the autostart directory beneath it cannot be
  // made and enable fails.
  XdgAutostart blocked(home.path() / "file", "Dikto", "dikto", "/usr/bin/dikto");
  EXPECT_FALSE(blocked.enable().has_value());
}

TEST(XdgDeepLinks, TheSchemeEntryIsValidAndTheDefaultHandler) {
  if (!have("desktop-file-validate") || !have("xdg-mime")) {
    GTEST_SKIP() << "desktop-file-validate or xdg-mime is not installed";
  }
  DesktopFolder home;
  Env env;
  // HOME and the XDG directories point into the temporary folder, so xdg-mime reads and writes
  // only there. XDG_CURRENT_DESKTOP is blanked.
  env.set("HOME", home.path().string())
      .set("XDG_CONFIG_HOME", (home.path() / "config").string())
      .set("XDG_DATA_HOME", (home.path() / "data").string())
      .set("XDG_CURRENT_DESKTOP", "");
  fs::create_directories(home.path() / "config");
  XdgDeepLinks links(home.path() / "data", "Dikto", "dikto", kAwkwardExe);
  ASSERT_EQ(links.register_scheme("dikto"), Status(ok()));
  const fs::path entry = home.path() / "data" / "applications" / "dikto-url-handler.desktop";
  ASSERT_EQ(links.entry_path(), entry);
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/dikto;\n"), std::string::npos) << text;
  // Exec ends with the closing quote of the path, then the %u field code.
  EXPECT_NE(text.find("\" %u\n"), std::string::npos) << text;
  EXPECT_EQ(validate(entry), std::nullopt);

  const fs::path answer = home.path() / "answer";
  // xdg-mime answers with the file name of the desktop entry registered as the scheme's default
  // handler.
  ASSERT_EQ(std::system(("xdg-mime query default x-scheme-handler/dikto >'" + answer.string() + "'").c_str()), 0);
  EXPECT_EQ(read_text(answer), "dikto-url-handler.desktop\n");
}

TEST(XdgOpener, TheTargetIsOneArgumentOfXdgOpen) {
  DesktopFolder bin;
  const fs::path got = bin.path() / "got";
  {
    // The fake xdg-open writes its argument count and then each argument, one per line, to
    // got.part. It then moves that file to got, so got only ever appears complete. mv is called by
    // absolute path because PATH will hold only this folder.
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >'" << got.string() << ".part'\n/bin/mv '" << got.string()
           << ".part' '" << got.string() << "'\n";
  }
  // owner_all includes the execute bit, so the script can run.
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  Env env;
  env.set("PATH", bin.path().string());
  XdgOpener opener;
  // Spaces, a semicolon, $( ) and single quotes must all arrive as one unchanged argument: the
  // script prints "1" and then the target.
  ASSERT_EQ(opener.open("/home/ann/My Files/a;b $(x) 'q'"), Status(ok()));
  // Polls every 10 ms, up to 5 s in total, for the script's output file, because the opener may
  // return before xdg-open finishes.
  for (int i = 0; i < 500 && !fs::exists(got); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(got), "1\n/home/ann/My Files/a;b $(x) 'q'\n");

  // The folder does not exist, so xdg-open cannot be run and the error carries the system's
  // reason.
  env.set("PATH", (bin.path() / "empty").string());
  EXPECT_EQ(opener.open("/x"), Status(std::unexpected("Failed to run xdg-open: No such file or directory")));
}

}  // namespace
}  // namespace dikto::platform::linux_backend
