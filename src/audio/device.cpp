/*
 * Maps the `audio_device` setting to an input device and builds the device list. The trimming
 * helpers decode UTF-8 one code point at a time, so a malformed byte counts as non-white space and
 * stops the trim. list_input_devices gives the id "default" to each device whose trimmed name
 * matches the system default's name, and ids the rest by list position. select_input_device turns
 * an id back into a device and stores it in the capture, and fall_back_if_device_missing treats a
 * position past the list end as a device that has gone.
 */
#include "audio/device.hpp"

#include <charconv>
#include <cstdint>

#include "audio/capture.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::audio {
namespace {

// The set matches Unicode's White_Space property; 0xFFFD, returned for bad bytes, is outside it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; `len` gets its length (1 for a
// byte that does not start a valid sequence, which is never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  // Sequence length from the lead byte: 0xC0 and up starts 2 bytes, 0xE0 3, 0xF0 4; 0x80 to 0xBF
  // is a stray continuation byte.
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (cont & 0x3F);
  }
  len = n;
  return c;
}

std::optional<std::string> reduce(const std::optional<std::string>& setting) {
  if (!setting) return std::nullopt;
  // Trimmed before the "null" check, so " null " also gives absent; "default" is kept and stays
  // distinct from absent.
  const std::string_view t = device::trim_unicode_whitespace(*setting);
  if (t.empty() || t == "null") return std::nullopt;
  return std::string(t);
}

bool means_system_default(std::string_view setting) {
  // Compared exactly with no trimming, so " default " is looked up as a device id instead.
  return setting.empty() || setting == "null" || setting == "default";
}

}  // namespace

namespace device {

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // For "ab" followed by U+00A0 (bytes 61 62 C2 A0), start steps back from 3 to 2, the decode
    // gives 0xA0 with len 2, and 2 + 2 == end, so end becomes 2 and "ab" remains.
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    // A decode that stops short of end, as on a broken tail, counts as non-white space and ends
    // the trim.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> normalize_device_setting(const std::optional<std::string>& setting) {
  return reduce(setting);
}

bool same_device_setting(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return reduce(a) == reduce(b);
}

Result<std::vector<AudioDeviceInfo>> list_input_devices(platform::AudioDevices& devices) {
  const auto default_device = devices.default_input_device();
  std::optional<std::string> default_name;
  if (default_device) {
    if (auto name = default_device->name()) default_name = text::from_utf8_lossy(*name);
  }
  auto listed = devices.input_devices();
  if (!listed) return fail(listed.error());
  std::vector<AudioDeviceInfo> out;
  const std::string_view trimmed_default = default_name ? trim_unicode_whitespace(*default_name) : std::string_view{};
  for (std::size_t i = 0; i < listed->size(); ++i) {
    // Names come from the sound system as bytes; the list shows them as text.
    auto name = (*listed)[i]->name();
    // The label is 1-based but the id is 0-based: the third unnamed device is "Input device 3"
    // with id "device_2".
    std::string display = name ? text::from_utf8_lossy(*name) : "Input device " + std::to_string(i + 1);
    if (default_name && trim_unicode_whitespace(display) == trimmed_default)
      out.push_back({"default", std::move(display), true});
    else
      out.push_back({"device_" + std::to_string(i), std::move(display), false});
  }
  // When no device is listed but a default exists, a single placeholder entry stands for it.
  if (out.empty() && default_device) out.push_back({"default", "Default Input Device", true});
  MICROPHONE_CONFIRMED.store(true);
  log::info("dikto_voice::audio::device", "Enumerated {} input device(s)", out.size());
  return out;
}

}  // namespace device

namespace capture {

Status select_input_device(AudioCapture& capture, const std::string& setting) {
  std::shared_ptr<platform::InputDevice> chosen;
  if (means_system_default(setting)) {
    chosen = capture.devices().default_input_device();
    if (!chosen) return fail("No default input device available");
  } else {
    auto listed = capture.devices().input_devices();
    if (!listed) return fail(listed.error());
    for (std::size_t i = 0; i < listed->size() && !chosen; ++i)
      if (setting == "device_" + std::to_string(i)) chosen = (*listed)[i];
    // An id with no match, such as a position beyond the list, selects the system default instead;
    // the error comes only when that is missing too.
    if (!chosen) chosen = capture.devices().default_input_device();
    if (!chosen) return fail("Device '" + setting + "' not found");
  }
  // The config is read before anything is stored, so on failure the capture keeps its previous
  // device and config.
  auto config = chosen->default_input_config();
  if (!config) return fail(config.error());
  capture.device = std::move(chosen);
  capture.input_config = *config;
  device::MICROPHONE_CONFIRMED.store(true);
  return ok();
}

bool fall_back_if_device_missing(AudioCapture& capture, const std::optional<std::string>& setting) {
  if (!capture.device || !setting || means_system_default(*setting)) return false;
  constexpr std::string_view prefix = "device_";
  if (!setting->starts_with(prefix)) return false;
  std::string_view digits = std::string_view(*setting).substr(prefix.size());
  // std::from_chars rejects a leading '+', so it is dropped here: "device_+2" reads as position 2.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t position = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  // Empty digits, a value too large for 64 bits or trailing characters, as in "device_2a", leave
  // the selection alone.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  auto listed = capture.devices().input_devices();
  // Falls back only when the position is past the list end: with two devices listed, "device_1"
  // stays and "device_2" falls back.
  if (!listed || listed->size() > position) return false;
  if (!select_input_device(capture, "default")) return false;
  log::info("dikto_voice::audio::capture", "Audio device {} disconnected, fell back to default", *setting);
  return true;
}

}  // namespace capture
}  // namespace dikto::audio
