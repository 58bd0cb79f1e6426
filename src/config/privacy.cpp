/*
 * Identifies the foreground application through the platform Foreground interface and /proc, tells
 * this program's own process apart, and applies the user's sensitive-app rules to speech settings.
 * The stt_config_for_* functions start from base_speech_settings and pass the result through
 * apply_sensitive_app_policy, which consults matches_sensitive_app and the installed-model
 * callback. Compiled rule patterns live in a process-wide cache that all threads share under a
 * mutex.
 */
#include "config/privacy.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "config/effective.hpp"
#include "config/own_exe.hpp"
#include "config/text_rules.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace dikto::config::privacy {
namespace {

constexpr std::string_view kTarget = "dikto_voice::config::privacy";

// Sensitive-application patterns are checked on every foreground pass and
// every dictation start: each pattern text is compiled once per process. One
// that does not compile is warned about once and skipped.
std::optional<regex::Regex> compiled_pattern(const std::string& pattern) {
  // Lookup and insert take the lock separately, so compilation runs outside it; when two threads
  // compile the same text, both insert and emplace keeps whichever entry arrived first.
  static std::mutex mu;
  static std::map<std::string, std::optional<regex::Regex>, std::less<>> cache;
  {
    const std::lock_guard lock(mu);
    if (const auto it = cache.find(pattern); it != cache.end()) return it->second;
  }
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) log::warn(kTarget, "Skipping sensitive-app pattern that does not compile ({}): {}", compiled.error(), pattern);
  std::optional<regex::Regex> entry;
  if (compiled) entry = std::move(*compiled);
  const std::lock_guard lock(mu);
  // Clearing drops every entry, so each pattern is compiled again on its next use, and one that
  // fails is warned about again.
  if (cache.size() >= 1024) cache.clear();  // settings edited many times over: start again
  cache.emplace(pattern, entry);
  return entry;
}

const DictationMode* mode_for_speech(const AppConfig& config) {
  // Looks up the active mode by id; a stale or empty id falls back to the default mode, and the
  // result is null when neither exists.
  const auto active = std::ranges::find(config.modes, config.active_mode_id, &DictationMode::id);
  if (active != config.modes.end()) return &*active;
  return find_default_mode(config);
}

// Step 2 of the speech settings for an app: the mode's model, or the stored
// settings pointed at the default cloud provider.
STTConfig base_speech_settings(const AppConfig& config) {
  if (const DictationMode* mode = mode_for_speech(config)) {
    return stt_config_for_model(config.stt_config, resolve_voice_model(config, *mode));
  }
  // Reached only with no usable mode: the stored settings keep their keys and model fields, but
  // provider and mode are overwritten.
  STTConfig stt = config.stt_config;
  stt.provider = "groq";
  stt.mode = STTMode::Cloud;
  return stt;
}

void force_local(STTConfig& stt) {
  stt.mode = STTMode::Local;
  stt.provider = "local";
  // A model already named is kept; only an absent or empty one takes the fallback.
  if (!stt.local_model || stt.local_model->empty()) stt.local_model = std::string(FALLBACK_LOCAL_MODEL);
}

// The text cut to at most max UTF-16 units, never inside a character.
std::string cut_utf16_units(std::string_view s, std::size_t max) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_utf8_at(s, i);
    // Code points from 0x10000 up count as a surrogate pair. Example with max 2: "a" counts 1, a
    // following emoji brings the count to 3, so only "a" is returned.
    units += d.code_point >= 0x10000 ? 2 : 1;
    if (units > max) return std::string(s.substr(0, i));
    i += d.length;
  }
  return std::string(s);
}

bool is_drive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

}  // namespace

std::optional<std::string> image_file_name(std::string_view path) {
  // Either separator splits the path, so "C:\Tools\Tool.EXE" gives "tool.exe", "/usr/bin/" gives
  // an empty name and so none, and "C:" gives none.
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || is_drive(name)) return std::nullopt;
  return text::to_lower(name);
}

std::optional<ForegroundApp> foreground_app(platform::Foreground& foreground) {
  const platform::WindowHandle window = foreground.foreground_window();
  if (window == 0) return std::nullopt;
  const platform::WindowOwner owner = foreground.window_owner(window);
  if (owner.process_id == 0) return std::nullopt;
  auto image = [&](std::uint32_t pid) -> std::optional<std::string> {
    auto raw = foreground.process_image_path(pid);
    if (!raw) return std::nullopt;
    std::string path = text::from_utf8_lossy(*raw);
    while (!path.empty() && path.back() == '\0') path.pop_back();
    return path;
  };
  ForegroundApp app;
  app.exe_path = image(owner.process_id);
  app.process_name = app.exe_path ? image_file_name(*app.exe_path).value_or("") : "";
  app.window_title = cut_utf16_units(foreground.window_title(window), 511);
  // Handle 0x1A2B becomes "HWND(0x1a2b)"; this key stays the frame's even when the app is replaced
  // below.
  app.window_key = fmt::format("HWND(0x{:x})", window);
  app.process_id = owner.process_id;
  // For the frame host, the hosted app is the owner of the focused window of the host's GUI
  // thread, else of its active window; the identity switches only when that is another process
  // whose image path can be read.
  if (app.process_name == "applicationframehost.exe") {
    if (auto info = foreground.gui_thread_info(owner.thread_id)) {
      const platform::WindowHandle inner = info->focus != 0 ? info->focus : info->active;
      const std::uint32_t hosted = inner != 0 ? foreground.window_owner(inner).process_id : 0;
      if (hosted != 0 && hosted != owner.process_id) {
        if (auto path = image(hosted)) {
          app.process_name = image_file_name(*path).value_or("");
          app.exe_path = std::move(path);
          app.process_id = hosted;
        }
      }
    }
  }
  return app;
}

std::optional<std::string> process_file_name(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(process_id) + "/exe";
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink does not terminate the text and writes at most the buffer's size; a result that fills
  // the buffer may be cut, so it is rejected.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  std::string path = text::from_utf8_lossy(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  while (!path.empty() && path.back() == '\0') path.pop_back();
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> process_name_for_pid(std::uint32_t process_id) {
  const auto path = process_file_name(process_id);
  if (!path) return std::nullopt;
  std::string name = exe_name_from_path(*path);
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_own_process(std::string_view process_name) { return is_own_process(process_name, OWN_EXE_NAME()); }

bool is_own_process(std::string_view process_name, std::string_view own_name) {
  if (own_name.empty()) return false;
  // Only the candidate is trimmed and lowered; own_name is compared as given, and OWN_EXE_NAME
  // already lower-cases it.
  return text::to_lower(trim_white_space(process_name)) == own_name;
}

ForegroundApp prefer_external_app(const std::optional<ForegroundApp>& candidate, const ForegroundApp& fallback) {
  if (candidate && !is_own_process(candidate->process_name)) return *candidate;
  return fallback;
}

std::optional<ForegroundApp> external_app_or_none(const std::optional<ForegroundApp>& app) {
  if (!app || is_blank(app->process_name) || is_own_process(app->process_name)) return std::nullopt;
  return app;
}

bool matches_sensitive_app(std::span<const SensitiveAppPattern> rules, std::string_view process_name,
                           std::string_view window_title) {
  for (const auto& rule : rules) {
    std::string_view subject;
    switch (rule.pattern_type) {
      case PatternType::ProcessName:
      case PatternType::BundleId: subject = process_name; break;
      case PatternType::WindowTitle: subject = window_title; break;
      case PatternType::BrowserUrl: continue;
    }
    const auto compiled = compiled_pattern(rule.pattern);
    if (compiled && compiled->is_match(subject)) return true;
  }
  return false;
}

Result<STTConfig> apply_sensitive_app_policy(const AppConfig& config, const STTConfig& stt,
                                             std::string_view process_name, std::string_view window_title,
                                             const LocalModelInstalled& installed) {
  const auto& privacy = config.privacy;
  if (!privacy.sensitive_app_detection || privacy.sensitive_app_patterns.empty() ||
      !matches_sensitive_app(privacy.sensitive_app_patterns, process_name, window_title)) {
    // With detection off, no rules or no match, the settings come back unchanged.
    return stt;
  }
  log::info(kTarget, "Sensitive app detected ({}), forcing Local STT", process_name);
  STTConfig out = stt;
  // First choice: the settings' own local model unless it is blank, else the fallback.
  std::string candidate = out.local_model && !is_blank(*out.local_model) ? *out.local_model
                                                                          : std::string(FALLBACK_LOCAL_MODEL);
  if (!installed(candidate)) {
    // Second choice, only when the first is not installed: the default mode's voice model if its
    // provider is "local" in any ASCII case, a blank id meaning the fallback. Otherwise the first
    // candidate is checked again and fails the same way.
    const DictationMode* base = find_default_mode(config);
    if (base != nullptr && equals_ignoring_ascii_case(base->voice_model.provider, "local")) {
      const std::string_view id = trim_white_space(base->voice_model.model_id);
      candidate = id.empty() ? std::string(FALLBACK_LOCAL_MODEL) : std::string(id);
    }
    if (!installed(candidate)) return fail("No local STT model installed");
  }
  // Set before force_local, so its own fallback never replaces the chosen model.
  out.local_model = candidate;
  force_local(out);
  return out;
}

STTConfig stt_config_for_app(const AppConfig& config, std::string_view process_name, std::string_view window_title,
                             const LocalModelInstalled& installed) {
  STTConfig base = base_speech_settings(config);
  auto applied = apply_sensitive_app_policy(config, base, process_name, window_title, installed);
  if (applied) return std::move(*applied);
  // When no local model is installed, the app is still forced local with whatever model the base
  // settings name, or the fallback.
  force_local(base);
  return base;
}

STTConfig stt_config_for_foreground_app(const AppConfig& config, const std::optional<ForegroundApp>& foreground,
                                        const LocalModelInstalled& installed) {
  if (foreground) return stt_config_for_app(config, foreground->process_name, foreground->window_title, installed);
  // With no foreground app and no mode, the stored settings come back exactly, without the cloud
  // provider that base_speech_settings would set.
  if (mode_for_speech(config) == nullptr) return config.stt_config;
  return base_speech_settings(config);
}

}  // namespace dikto::config::privacy
