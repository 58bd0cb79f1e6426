/*
 * Routes log records to a replaceable list of sinks and scrubs registered secrets from text. The
 * sink list and the secret list are each an immutable vector behind a shared_ptr. Changes build a
 * new vector and swap it in under a mutex. Readers copy the pointer under the mutex and then
 * iterate without it, so no sink call holds the lock and a concurrent replacement leaves a write
 * in progress undisturbed. Level filtering uses a relaxed atomic.
 */
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace dikto::log {
namespace {

std::atomic<Level> g_max_level{Level::Info};

struct Sinks {
  std::mutex mu;
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> list;
};

Sinks& sinks() {
  // Until a sink is set, the list holds only the terminal sink, created on first use.
  static Sinks s{{}, std::make_shared<const std::vector<std::shared_ptr<Sink>>>(
                         std::vector<std::shared_ptr<Sink>>{make_terminal_sink()})};
  return s;
}

std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> snapshot() {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  return s.list;
}

class TerminalSink final : public Sink {
 public:
  void write(const Record& r) override {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    // Time stamps are UTC, and the milliseconds come from the same now as the seconds.
    gmtime_r(&t, &tm);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // The lock keeps lines from concurrent writers from interleaving on stderr.
    std::lock_guard lock(mu_);
    fmt::print(stderr, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:<5} {}: {}\n", tm.tm_year + 1900,
               tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, level_name(r.level),
               r.target, r.message);
  }
  void flush() override { std::fflush(stderr); }

 private:
  std::mutex mu_;
};

struct SecretSet {
  std::mutex mu;
  std::shared_ptr<const std::vector<std::string>> values = std::make_shared<const std::vector<std::string>>();
};

SecretSet& secret_set() {
  static SecretSet s;
  return s;
}

}  // namespace

void set_secrets(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& s) { return s.size() < kMinSecretLength; });
  // Longest first, so a secret that contains another is replaced whole.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  // unique removes only adjacent duplicates; the sort puts equal strings side by side because it
  // breaks length ties on content.
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  auto values = std::make_shared<const std::vector<std::string>>(std::move(secrets));
  auto& s = secret_set();
  std::lock_guard lock(s.mu);
  s.values = std::move(values);
}

std::string redact_secrets(std::string text) {
  std::shared_ptr<const std::vector<std::string>> secrets;
  {
    auto& s = secret_set();
    std::lock_guard lock(s.mu);
    secrets = s.values;
  }
  for (const auto& secret : *secrets) {
    // The search resumes after the inserted marker, so the marker itself is never searched and a
    // replacement cannot loop.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[secret redacted]");
      at += sizeof("[secret redacted]") - 1;
    }
  }
  return text;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators.
  return "INFO";
}

void set_max_level(Level level) { g_max_level.store(level, std::memory_order_relaxed); }
Level max_level() { return g_max_level.load(std::memory_order_relaxed); }

void set_sink(std::shared_ptr<Sink> sink) {
  std::vector<std::shared_ptr<Sink>> v;
  if (sink) v.push_back(std::move(sink));
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  s.list = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(v));
}

void add_sink(std::shared_ptr<Sink> sink) {
  if (!sink) return;
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  // The current list is copied, so readers holding the old snapshot keep an unchanged vector.
  auto v = *s.list;
  v.push_back(std::move(sink));
  s.list = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(v));
}

bool install_logger(std::shared_ptr<Sink> logger) {
  static std::atomic<bool> installed{false};
  // A null logger is refused before exchange runs, so it does not use up the single install.
  if (!logger || installed.exchange(true)) return false;
  set_sink(std::move(logger));
  return true;
}

void reset_sinks() { set_sink(make_terminal_sink()); }

void flush() {
  for (auto& sink : *snapshot()) sink->flush();
}

std::shared_ptr<Sink> make_terminal_sink() { return std::make_shared<TerminalSink>(); }

void write(Level level, std::string_view target, std::string_view message) {
  // The level is checked before the snapshot is taken, so filtered records cost no lock.
  if (!enabled(level)) return;
  Record r{level, target, message};
  for (auto& sink : *snapshot()) sink->write(r);
}

}  // namespace dikto::log
