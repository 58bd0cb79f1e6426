// Reading and writing a settings-like document of about 500 KB through record
// field tables: the text is read straight into the records (no document tree)
// and written in both layouts. A parse into a generic tree is timed beside it
// for comparison.

#include "core/json/codecs.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dikto::json;

// Names match values by position, so variant 0 is "instant_insert", 1 is "review_window" and 2 is
// "clipboard_only". EnumNames receives the same name array in two places.
enum class Delivery : std::uint8_t { Instant, Review, Clipboard };
constexpr std::array<std::string_view, 3> kDeliveryNames{"instant_insert", "review_window", "clipboard_only"};
constexpr std::array<std::uint8_t, 3> kDeliveryVariants{0, 1, 2};
constexpr EnumNames kDelivery{kDeliveryNames, kDeliveryVariants, kDeliveryNames};

struct ModelRef {
  std::string provider;
  std::string model_id;
};
// The function-local static builds the field table once, on first use. RecordCodec takes this
// function's address as a template argument, so every read and write shares that one table.
const RecordDef<ModelRef>& model_ref_def() {
  static const RecordDef<ModelRef> def{"ModelRef", {
      field<&ModelRef::provider, StringCodec>("provider").or_empty(),
      field<&ModelRef::model_id, StringCodec>("model_id").or_empty(),
  }};
  return def;
}

struct Mode {
  std::string id;
  std::string name;
  std::string prompt;
  std::vector<std::string> languages;
  ModelRef voice_model;
  std::optional<std::string> accent_color;
  double temperature = 0;
  float gain = 0;
  std::uint64_t created_ms = 0;
  std::int32_t order = 0;
  bool enabled = false;
  Delivery delivery = Delivery::Instant;
};
// Only id and name carry no fallback modifier, only enabled uses or_value<true>, and the other ten
// use or_empty. Mode draws on every codec in this file except MapCodec.
const RecordDef<Mode>& mode_def() {
  static const RecordDef<Mode> def{"Mode", {
      field<&Mode::id, StringCodec>("id"),
      field<&Mode::name, StringCodec>("name"),
      field<&Mode::prompt, StringCodec>("prompt").or_empty(),
      field<&Mode::languages, ListCodec<StringCodec>>("languages").or_empty(),
      field<&Mode::voice_model, RecordCodec<ModelRef, &model_ref_def>>("voice_model").or_empty(),
      field<&Mode::accent_color, OptionalCodec<StringCodec>>("accent_color").or_empty(),
      field<&Mode::temperature, F64Codec>("temperature").or_empty(),
      field<&Mode::gain, F32Codec>("gain").or_empty(),
      field<&Mode::created_ms, IntCodec<std::uint64_t>>("created_ms").or_empty(),
      field<&Mode::order, IntCodec<std::int32_t>>("order").or_empty(),
      field<&Mode::enabled, BoolCodec>("enabled").or_value<true>(),
      field<&Mode::delivery, EnumCodec<Delivery, &kDelivery>>("delivery").or_empty(),
  }};
  return def;
}

struct Settings {
  std::uint32_t config_version = 0;
  std::optional<std::string> hotkey;
  std::map<std::string, std::string> provider_keys;
  std::vector<Mode> modes;
};
// config_version carries or_value<29u>, the value make_settings also writes, and hotkey is the
// only field using none_when_absent.
const RecordDef<Settings>& settings_def() {
  static const RecordDef<Settings> def{"Settings", {
      field<&Settings::config_version, IntCodec<std::uint32_t>>("config_version").or_value<29u>(),
      field<&Settings::hotkey, OptionalCodec<StringCodec>>("hotkey").none_when_absent(),
      field<&Settings::provider_keys, MapCodec<StringCodec>>("provider_keys").or_empty(),
      field<&Settings::modes, ListCodec<RecordCodec<Mode, &mode_def>>>("modes").or_empty(),
  }};
  return def;
}
using SettingsCodec = RecordCodec<Settings, &settings_def>;

// Modes are added until the pretty text reaches target_bytes, but the text is rebuilt only at
// every 64th mode to keep building cheap. The stop therefore lands on a multiple of 64 modes and
// can overshoot by up to 63 modes.
Settings make_settings(std::size_t target_bytes) {
  Settings s;
  s.config_version = 29;
  s.hotkey = "Ctrl+Win";
  for (int i = 0; i < 8; ++i) s.provider_keys["provider" + std::to_string(i)] = std::string(48, 'k');
  while (true) {
    Mode m;
    const auto n = s.modes.size();
    m.id = "mode-" + std::to_string(n);
    // The embedded quote, the non-ASCII bytes and the newline and tab in the prompt send the
    // writer and reader through their escaping paths.
    m.name = "Mode \"" + std::to_string(n) + "\" \xC3\xA9t\xC3\xA9";
    m.prompt = "Rewrite the text as a short, polite email.\nKeep names and numbers.\tUse the speaker's voice. "
               "Avoid filler words; keep the paragraphs short.";
    m.languages = {"en", "fr", "de"};
    m.voice_model = {"groq", "whisper-large-v3"};
    // Even n gets an accent colour, so present and absent optionals alternate. enabled is false
    // when n is divisible by 3, delivery cycles through all three names, and temperature,
    // created_ms and order differ for each mode.
    if (n % 2 == 0) m.accent_color = "oklch(68% 0.1 220)";
    m.temperature = 0.25 + static_cast<double>(n) * 1e-3;
    m.gain = -45.5f;
    m.created_ms = 1700000000000ull + n;
    m.order = -static_cast<std::int32_t>(n);
    m.enabled = n % 3 != 0;
    m.delivery = static_cast<Delivery>(n % 3);
    s.modes.push_back(std::move(m));
    if (s.modes.size() % 64 == 0 && write_text<SettingsCodec>(s, Layout::Pretty).size() >= target_bytes) break;
  }
  return s;
}

const std::string& document() {
  // With a target of 500 * 1024 = 512,000 bytes, the text is built once per process, and every
  // benchmark here reads the same document.
  static const std::string text = write_text<SettingsCodec>(make_settings(500 * 1024), Layout::Pretty);
  return text;
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // A read error stops the run with the reader's own message rather than timing a failed parse.
    auto s = read_whole_text<SettingsCodec>(text);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  // Throughput is iterations times the document's size, so the read, skip and tree-parse runs
  // report in the same bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMicrosecond);

void BM_SkipWholeDocument(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // skip_value walks the whole document without filling any record, so its gap to BM_ReadRecords
    // is the cost of filling the records.
    TextReader r(text);
    auto st = r.skip_value();
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipWholeDocument)->Unit(benchmark::kMicrosecond);

void BM_WritePretty(benchmark::State& state) {
  // The records are read once outside the loop, so only writing is timed. clear() keeps out's
  // capacity, so iterations after the first write without growing the string.
  auto s = read_whole_text<SettingsCodec>(document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    Writer w(out, Layout::Pretty);
    SettingsCodec::write(w, *s);
    benchmark::DoNotOptimize(out.data());
  }
  // This counts the size of the written output rather than the input, so pretty and compact each
  // report throughput on their own layout.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMicrosecond);

void BM_WriteCompact(benchmark::State& state) {
  auto s = read_whole_text<SettingsCodec>(document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    Writer w(out, Layout::Compact);
    SettingsCodec::write(w, *s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMicrosecond);

void BM_GenericTreeParseForComparison(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // nlohmann builds a full generic tree from the same text, the baseline the record reader is
    // measured against.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GenericTreeParseForComparison)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
