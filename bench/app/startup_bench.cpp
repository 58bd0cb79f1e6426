// The start of the built dikto as a user sees it: the time from exec to "Dikto
// initialized successfully", the resident memory after it has idled, and the
// time from SIGTERM to its exit. Each of four desktops (with or without an X
// display, with or without a PulseAudio server; private Xvfb and PulseAudio
// servers of this driver's own) gets a temporary configuration folder and
// several runs; the medians are reported, with the lines the program printed
// that are not its own log lines. The processor time the program had spent
// when it was ready (all its threads) is shown beside the time to ready: on a
// busy machine the second grows with the load, the first much less.
//
//   bench_app_startup [--runs N] [--idle-ms N] [--home] [path/to/dikto]
//
// --home keeps the configuration in the temporary home folder instead of
// DIKTO_CONFIG_DIR, as `make run` does: the start-up permission notice then
// runs and lists the microphones while the program idles.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_tools.hpp"
#include "support/pulse_server.hpp"
#include "support/watched_process.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using dikto::testing::WatchedProcess;
using Ms = std::chrono::duration<double, std::milli>;

struct Options {
  int runs = 5;
  int idle_ms = 3000;
  bool home = false;
  std::string program = DIKTO_EXECUTABLE;
};

struct Run {
  double ready_ms = 0;
  double cpu_ms = 0;
  double resident_mb = 0;
  double exit_ms = 0;
  int exit_status = 0;
  std::size_t foreign_lines = 0;
  std::string first_foreign;
};

struct Desktop {
  std::string name;
  std::optional<std::string> display;       // DISPLAY, or no X display
  std::optional<std::string> pulse_server;  // PULSE_SERVER, or no sound server
};

// The processor time of the process's live threads (/proc/<pid>/task/*/schedstat).
double cpu_ms(pid_t pid) {
  std::error_code ec;
  double ns = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::optional<Run> run_once(const Options& options, const Desktop& desktop, const fs::path& root) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                  "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  // No session bus: nothing of the machine's desktop is touched.
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()};
  if (!options.home) env.push_back("DIKTO_CONFIG_DIR=" + (root / "config").string());
  if (desktop.display) env.push_back("DISPLAY=" + *desktop.display);
  if (desktop.pulse_server) {
    env.push_back("PULSE_SERVER=" + *desktop.pulse_server);
  } else {
    // As on a machine without a sound server: nothing answers, and none is started.
    env.push_back("PULSE_CLIENTCONFIG=" + (root / "client.conf").string());
  }
  auto process = WatchedProcess::start({options.program}, env);
  if (!process) {
    std::fprintf(stderr, "%s\n", process.error().c_str());
    return std::nullopt;
  }
  const auto ready = (*process)->wait_for("Dikto initialized successfully", std::chrono::seconds(60));
  const double cpu_at_ready = cpu_ms((*process)->pid());
  if (!ready) {
    std::fprintf(stderr, "%s: dikto did not get ready:\n%s\n", desktop.name.c_str(), (*process)->output().c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(options.idle_ms));
  Run run;
  run.ready_ms = Ms(*ready).count();
  run.cpu_ms = cpu_at_ready;
  run.resident_mb = static_cast<double>(dikto::testing::resident_bytes((*process)->pid()).value_or(0)) / (1 << 20);
  auto ended = (*process)->terminate(std::chrono::seconds(20));
  if (!ended) {
    std::fprintf(stderr, "%s: %s\n", desktop.name.c_str(), ended.error().c_str());
    return std::nullopt;
  }
  run.exit_ms = Ms(ended->took).count();
  run.exit_status = ended->status;
  const auto foreign = dikto::testing::foreign_lines((*process)->output());
  run.foreign_lines = foreign.size();
  if (!foreign.empty()) run.first_foreign = foreign.front();
  return run;
}

void measure(const Options& options, const Desktop& desktop) {
  dikto::test_audio::TempDir root;
  for (const char* dir : {"home", "run", "config"}) fs::create_directories(root.path() / dir);
  fs::permissions(root.path() / "run", fs::perms::owner_all);
  std::ofstream(root.path() / "client.conf") << "autospawn = no\n";
  std::vector<Run> runs;
  for (int i = 0; i < options.runs; ++i) {
    auto run = run_once(options, desktop, root.path());
    if (!run) return;
    runs.push_back(*run);
  }
  auto pick = [&](auto member) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(static_cast<double>(r.*member));
    return v;
  };
  const auto ready = pick(&Run::ready_ms);
  const auto exit = pick(&Run::exit_ms);
  const auto foreign = pick(&Run::foreign_lines);
  std::printf("%-22s ready %7.1f ms (%6.1f-%6.1f, cpu %5.1f ms)  idle RSS %5.1f MB  exit %6.1f ms (max %6.1f)  "
              "status %d  foreign lines %.0f\n",
              desktop.name.c_str(), median(ready), *std::min_element(ready.begin(), ready.end()),
              *std::max_element(ready.begin(), ready.end()), median(pick(&Run::cpu_ms)),
              median(pick(&Run::resident_mb)), median(exit),
              *std::max_element(exit.begin(), exit.end()), runs.back().exit_status,
              *std::max_element(foreign.begin(), foreign.end()));
  for (const Run& r : runs) {
    if (!r.first_foreign.empty()) {
      std::printf("%-22s first foreign line: %s\n", "", r.first_foreign.c_str());
      break;
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle-ms" && i + 1 < argc) {
      options.idle_ms = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--home") {
      options.home = true;
    } else if (!arg.starts_with("--")) {
      options.program = arg;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--idle-ms N] [--home] [path/to/dikto]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%s, %d runs each, memory after %d ms idle%s\n", options.program.c_str(), options.runs,
              options.idle_ms, options.home ? ", configuration in the home folder" : "");

  dikto::test_audio::TempDir servers;
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) std::fprintf(stderr, "No X server, the desktops with one are left out: %s\n", xvfb.error().c_str());
  // A desktop always has a client connected (its window manager); without one
  // the server resets whenever the program's last connection closes.
  const pid_t desktop_client =
      xvfb ? dikto::test_audio::spawn({"env", "DISPLAY=" + xvfb->display(), "xprop", "-root", "-spy"}) : -1;
  fs::create_directories(servers.path() / "pulse");
  dikto::test_audio::PrivatePulse pulse(servers.path() / "pulse");
  if (!pulse.ready()) std::fprintf(stderr, "No PulseAudio server, the desktops with one are left out\n");
  const std::string pulse_socket = "unix:" + (servers.path() / "pulse" / "native").string();

  std::vector<Desktop> desktops = {{"no X, no PulseAudio", std::nullopt, std::nullopt}};
  if (pulse.ready()) desktops.push_back({"no X, PulseAudio", std::nullopt, pulse_socket});
  if (xvfb) {
    desktops.push_back({"X, no PulseAudio", xvfb->display(), std::nullopt});
    if (pulse.ready()) desktops.push_back({"X, PulseAudio", xvfb->display(), pulse_socket});
  }
  for (const Desktop& desktop : desktops) measure(options, desktop);
  if (desktop_client > 0) {
    kill(desktop_client, SIGTERM);
    waitpid(desktop_client, nullptr, 0);
  }
  return 0;
}
