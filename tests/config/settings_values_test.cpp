// The settings record read from a parsed JSON value (the save_settings
// argument): the object path with its own wording of null, the positional
// path, and reads of random values.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/codec/app_config_codec.hpp"
#include "config/codec/app_config_values.hpp"
#include "config/settings_samples.hpp"

namespace dikto::config {
namespace {

using testing::array_of;
using testing::kRequired;
using testing::positional_elements;
using testing::varied_record;

// nlohmann::json::parse throws on text that is not JSON, so every input here must be valid JSON;
// only the settings reader is meant to fail.
Result<AppConfig> read(const std::string& text) {
  return deserialize_app_config_from_value(nlohmann::json::parse(text));
}

// The required members, with members added or replaced.
std::string with(const std::string& members) {
  // update() replaces top-level keys whole, without a deep merge, so a given member replaces a
  // required one entirely. dump() writes keys sorted, because nlohmann::json's default object is
  // ordered.
  auto object = nlohmann::json::parse("{" + kRequired + "}");
  object.update(nlohmann::json::parse("{" + members + "}"));
  return object.dump();
}

// The required members without some of them.
std::string without(std::initializer_list<const char*> keys) {
  // Erasing a key that is absent does nothing.
  auto object = nlohmann::json::parse("{" + kRequired + "}");
  for (const char* key : keys) object.erase(key);
  return object.dump();
}

struct Case {
  std::string input;
  std::string error;                         // empty: the read passes check
  // Called only when error is empty, so it must be non-null in exactly those cases.
  std::function<bool(const AppConfig&)> check;
};

// A failed ASSERT returns from this helper only, so the calling loop goes on to the next case.
void expect_case(const Case& c) {
  SCOPED_TRACE(c.input);
  auto config = read(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_TRUE(c.check(*config));
  } else {
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.error);
  }
}

std::string compact_text(const AppConfig& config) {
  std::string out;
  serialize_app_config_compact(config, out);
  return out;
}

TEST(SettingsValues, ObjectMembers) {
  // A wrong spelling yields an error that lists every accepted name, in this exact order.
  const std::string all_waveforms =
      "unknown variant `aurora`, expected one of `Hairline`, `Line`, `SiriWave`, `Bars`, `RoundedBars`, "
      "`Atmosphere`, `Aurora`, `Bloom`, `BreathingAura`, `CenterSplit`, `DoubleHelix`, `EchoRing`, `Glitch`, "
      "`Grain`, `Heartbeat`, `Lexicon`, `Liquid`, `LiquidBlob`, `NeonPulse`, `Oscilloscope`, `PulsingDots`, "
      "`Ramp`, `Snake`, `Spotlight`, `Symmetric`, `Waves`";
  // Two hundred nested arrays under an unknown key check that a skipped value of any depth does
  // not stop the read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // dump() sorts keys, so "the first bad value" is decided by that byte order: auto_start comes
  // before hotkey, and zz is never reached because window_width fails first. "{}" names
  // stt_config, the first missing required key. Some accepted names read as other values: "Aurora"
  // is written back as "Ramp", and "Full" reads as Mini. A number written as 29.0 stays a float
  // and is refused for u32.
  const std::vector<Case> cases{
      // Whole values and required keys.
      {"{}", "missing field `stt_config`", nullptr},
      {"null", "invalid type: unit value, expected struct AppConfig", nullptr},
      {"true", "invalid type: boolean `true`, expected struct AppConfig", nullptr},
      {"3", "invalid type: integer `3`, expected struct AppConfig", nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct AppConfig", nullptr},
      {without({"formatting", "privacy"}), "missing field `formatting`", nullptr},
      {without({"start_in_focus", "snippets"}), "missing field `snippets`", nullptr},
      {without({"start_in_focus"}), "missing field `start_in_focus`", nullptr},
      // The first bad value in byte order of the keys, before any missing key.
      {with(R"("hotkey":5,"auto_start":"yes")"), "invalid type: string \"yes\", expected a boolean", nullptr},
      {R"({"hotkey":5})", "invalid type: integer `5`, expected a string", nullptr},
      {R"({"zz":1,"window_width":"w","a":[{}]})", "invalid type: string \"w\", expected f64", nullptr},
      // Keys match byte for byte; other keys are never looked at.
      {with(R"("Hotkey":5,"hotkey ":5,"hotKey":5,"beta_build":true,"telemetry_forced":"x")"), "",
       [](const AppConfig& c) { return c.hotkey == "Ctrl+Win" && !c.beta_build && !c.telemetry_forced; }},
      {with(R"("unknown":[1,"a",null,{"b":[true,2.5]}],"deep":)" + deep), "",
       [](const AppConfig& c) { return c.hotkey == "Ctrl+Win"; }},
      // Null in the record's own members is named "null".
      {with(R"("hotkey":null)"), "", [](const AppConfig& c) { return !c.hotkey; }},
      {with(R"("mode_cycle_hotkey":null)"), "", [](const AppConfig& c) { return !c.mode_cycle_hotkey; }},
      {with(R"("auto_start":null)"), "invalid type: null, expected a boolean", nullptr},
      {with(R"("active_mode_id":null)"), "invalid type: null, expected a string", nullptr},
      {with(R"("pill_scale":null)"), "invalid type: null, expected f64", nullptr},
      {with(R"("min_hold_ms":null)"), "invalid type: null, expected u64", nullptr},
      {with(R"("voice_model":null)"), "invalid type: null, expected struct ModeModelRef", nullptr},
      {with(R"("command_config":null)"), "invalid type: null, expected struct CommandConfig", nullptr},
      {with(R"("languages":["en",null])"), "invalid type: null, expected a string", nullptr},
      {with(R"("provider_keys":{"a":null})"), "invalid type: null, expected a string", nullptr},
      {with(R"("snippets":[null])"), "invalid type: null, expected struct Snippet", nullptr},
      {with(R"("waveform_style":null)"), "invalid type: null, expected string or map", nullptr},
      // Inside a nested record the common wording holds.
      {with(R"("notifications":{"show_completion":null})"), "invalid type: unit value, expected a boolean", nullptr},
      {with(R"("voice_model":{"provider":null})"), "invalid type: unit value, expected a string", nullptr},
      // Integers.
      {with(R"("config_version":29.0)"), "invalid type: floating point `29.0`, expected u32", nullptr},
      {with(R"("config_version":-1)"), "invalid value: integer `-1`, expected u32", nullptr},
      {with(R"("config_version":4294967296)"), "invalid value: integer `4294967296`, expected u32", nullptr},
      {with(R"("config_version":4294967295)"), "", [](const AppConfig& c) { return c.config_version == UINT32_MAX; }},
      // A parsed "-0" is the integer 0 (the text reader calls it a float).
      {with(R"("config_version":-0)"), "", [](const AppConfig& c) { return c.config_version == 0; }},
      {with(R"("min_hold_ms":-1)"), "invalid value: integer `-1`, expected u64", nullptr},
      {with(R"("min_hold_ms":1e3)"), "invalid type: floating point `1000.0`, expected u64", nullptr},
      {with(R"("last_update_check_ms":18446744073709551615)"), "",
       [](const AppConfig& c) { return c.last_update_check_ms == UINT64_MAX; }},
      {with(R"("overlay_offset_x":-2147483648)"), "",
       [](const AppConfig& c) { return c.overlay_offset_x == INT32_MIN; }},
      {with(R"("overlay_offset_x":-2147483649)"), "invalid value: integer `-2147483649`, expected i32", nullptr},
      {with(R"("overlay_offset_y":2147483648)"), "invalid value: integer `2147483648`, expected i32", nullptr},
      {with(R"("overlay_offset_y":true)"), "invalid type: boolean `true`, expected i32", nullptr},
      // Doubles.
      {with(R"("window_width":800)"), "", [](const AppConfig& c) { return c.window_width == 800.0; }},
      {with(R"("window_width":-5)"), "", [](const AppConfig& c) { return c.window_width == -5.0; }},
      {with(R"("window_width":null)"), "", [](const AppConfig& c) { return !c.window_width; }},
      {with(R"("pill_scale":18446744073709551615)"), "", [](const AppConfig& c) { return c.pill_scale == 0x1p64; }},
      {with(R"("pill_scale":"1")"), "invalid type: string \"1\", expected f64", nullptr},
      // Enumerations.
      {with(R"("waveform_style":"Aurora")"), "",
       [](const AppConfig& c) { return compact_text(c).find(R"("waveform_style":"Ramp")") != std::string::npos; }},
      {with(R"("waveform_style":"aurora")"), all_waveforms, nullptr},
      {with(R"("overlay_position":{"Center":null})"), "",
       [](const AppConfig& c) { return c.overlay_position == OverlayPosition::Center; }},
      {with(R"("overlay_position":{"Center":1})"), "invalid type: integer `1`, expected unit", nullptr},
      {with(R"("overlay_position":{})"), "invalid value: map, expected map with a single key", nullptr},
      {with(R"("overlay_position":{"Center":null,"Up":null})"), "invalid value: map, expected map with a single key",
       nullptr},
      {with(R"("overlay_position":3)"), "invalid type: integer `3`, expected string or map", nullptr},
      {with(R"("recording_mode":"hold")"), "unknown variant `hold`, expected `Hold` or `Toggle`", nullptr},
      {with(R"("recording_mode":null)"), "", [](const AppConfig& c) { return !c.recording_mode; }},
      {with(R"("overlay_active_preference":"Full")"), "",
       [](const AppConfig& c) { return c.overlay_active_preference == OverlayActivePreference::Mini; }},
      {with(R"("command_default_delivery":{"silent":null})"), "",
       [](const AppConfig& c) { return c.command_default_delivery == CommandDeliveryMode::silent; }},
      // Texts, lists, maps and records.
      {with(R"("ui_locale":null)"), "", [](const AppConfig& c) { return c.ui_locale && !*c.ui_locale; }},
      {with(R"("ui_locale":" fr ")"), "",
       [](const AppConfig& c) { return c.ui_locale && *c.ui_locale == " fr "; }},
      {with(R"("languages":[])"), "", [](const AppConfig& c) { return c.languages.empty(); }},
      {with(R"("languages":["de","de"])"), "",
       [](const AppConfig& c) { return c.languages == std::vector<std::string>{"de", "de"}; }},
      {with(R"("languages":"en")"), "invalid type: string \"en\", expected a sequence", nullptr},
      {with(R"("sync_settings_rev":12)"), "invalid type: integer `12`, expected a string", nullptr},
      {with(R"("auto_start":"a\"\\\n")"), R"(invalid type: string "a\"\\\n", expected a boolean)", nullptr},
      {with(R"("provider_keys":{})"), "", [](const AppConfig& c) { return c.provider_keys.empty(); }},
      {with(R"("provider_keys":[])"), "invalid type: sequence, expected a map", nullptr},
      {with(R"("provider_keys":{"b":"2","a":5})"), "invalid type: integer `5`, expected a string", nullptr},
      {with(R"("modes":{})"), "invalid type: map, expected a sequence", nullptr},
      {with(R"("commands":[3])"), "invalid type: integer `3`, expected struct VoiceCommandItem", nullptr},
      {with(R"("custom_openai_endpoint":null)"), "", [](const AppConfig& c) { return !c.custom_openai_endpoint; }},
      {with(R"("custom_openai_endpoint":["u","k"])"), "",
       [](const AppConfig& c) { return c.custom_openai_endpoint && c.custom_openai_endpoint->api_key == "k"; }},
      {with(R"("custom_openai_endpoint":5)"), "invalid type: integer `5`, expected struct CustomOpenAiEndpoint",
       nullptr},
      {with(R"("decision_features":[true,true])"), "",
       [](const AppConfig& c) {
         // A two-element array sets the first two members in order and leaves the rest at their
         // defaults.
         return c.decision_features == DecisionFeatures{.sense_enabled = true, .intent = true};
       }},
      {with(R"("decision_features":[true,true,true,true,true,true])"),
       "invalid length 6, expected fewer elements in array", nullptr},
      {with(R"("decision_features":"on")"), "invalid type: string \"on\", expected struct DecisionFeatures", nullptr},
  };
  // Cases run in order and each failure is traced with its input text.
  for (const auto& c : cases) expect_case(c);
}

TEST(SettingsValues, RequiredKeysAloneGiveEveryDefault) {
  auto config = read("{" + kRequired + "}");
  ASSERT_TRUE(config.has_value()) << config.error();
  const AppConfig& c = *config;
  // Every member the object leaves out holds what a new record holds.
  AppConfig expected;
  // Copying the six given members into a new record leaves only the omitted members to be compared
  // with their defaults.
  expected.stt_config = c.stt_config;
  expected.formatting = c.formatting;
  expected.privacy = c.privacy;
  expected.snippets = c.snippets;
  expected.auto_start = c.auto_start;
  expected.start_in_focus = c.start_in_focus;
  EXPECT_EQ(c, expected);
  // These spell out some of those defaults, so a change to AppConfig's initial values shows up
  // here by name.
  EXPECT_EQ(c.config_version, 29u);
  EXPECT_EQ(c.hotkey, "Ctrl+Win");
  EXPECT_EQ(c.languages, std::vector<std::string>{"en"});
  EXPECT_EQ(c.min_hold_ms, 300u);
  EXPECT_EQ(c.waveform_style, WaveformStyle::Ramp);
  EXPECT_EQ(c.overlay_position, OverlayPosition::BottomCenter);
  EXPECT_EQ(c.pill_scale, 1.0);
  EXPECT_TRUE(c.dictation_enabled && c.return_to_origin);
  EXPECT_EQ(c.mode_cycle_hotkey, "Ctrl+Shift+M");
  EXPECT_EQ(c.active_mode_id, "default");
  EXPECT_EQ(c.default_mode_id, "default");
  EXPECT_EQ(c.command_default_delivery, CommandDeliveryMode::instant_insert);
  EXPECT_EQ(c.voice_model, (ModeModelRef{.provider = "groq", .model_id = ""}));
  EXPECT_EQ(c.command_config, default_command_config());
  EXPECT_TRUE(c.modes.empty() && c.commands.empty());
  EXPECT_FALSE(c.ui_locale.has_value());
  EXPECT_EQ(c.recipe_library_url, "https://cloud.dikto.io");
}

TEST(SettingsValues, KeyTable) {
  // Every readable field's key must map to an index whose field has the same key. A field without
  // a reader must map to nothing, so such keys are ignored when read.
  for (const auto& f : app_config_def().fields()) {
    SCOPED_TRACE(f.key);
    const auto index = parse_app_config_field_name(f.key);
    if (!f.read) {
      EXPECT_FALSE(index);
      continue;
    }
    ASSERT_TRUE(index);
    EXPECT_EQ(app_config_def().fields().at(*index).key, f.key);
  }
  // Matching is exact: case variants, a trailing space, the empty key and the prefix "hot" all
  // fail, as do the two keys that are never read.
  for (const char* key : {"Hotkey", "hotkey ", "hotKey", "", "beta_build", "telemetry_forced", "hot"}) {
    EXPECT_FALSE(parse_app_config_field_name(key)) << key;
  }
}

TEST(SettingsValues, PositionalForm) {
  const AppConfig varied = varied_record();
  const auto elements = positional_elements(varied);
  // One element per readable field; a change to the field table changes this count and every
  // position used below.
  ASSERT_EQ(elements.size(), 94u);
  // The same settings as an object and as an array read to the same record.
  nlohmann::json object = nlohmann::json::object();
  std::size_t position = 0;
  for (const auto& f : app_config_def().fields()) {
    // Builds the object form from the same element texts under their keys, so both forms carry
    // identical values.
    if (f.read) object[std::string(f.key)] = nlohmann::json::parse(elements[position++]);
  }
  const auto from_array = read(array_of(elements, 94));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, varied);
  // Compares the whole Result, so the two forms must also agree on succeeding.
  EXPECT_EQ(deserialize_app_config_from_value(object), from_array);

  // The first required position at or after the end of a short array.
  for (std::size_t n = 0; n <= 18; ++n) {
    SCOPED_TRACE(n);
    // The formula encodes the required positions 4 to 7, 10, 11 and 18. For example, 3 elements
    // name 4, 8 elements name 10 and 12 elements name 18.
    const std::size_t named = n <= 4 ? 4 : n <= 7 ? n : n <= 10 ? 10 : n == 11 ? 11 : 18;
    EXPECT_EQ(read(array_of(elements, n)).error(),
              "invalid length " + std::to_string(named) + ", expected struct AppConfig with 94 elements");
  }
  auto longer = elements;
  longer.push_back("0");
  // One element too many fails with the actual length rather than being ignored.
  EXPECT_EQ(read(array_of(longer, 95)).error(), "invalid length 95, expected fewer elements in array");

  // With 19 elements every required position is present. Later positions take defaults:
  // min_hold_ms is the default 300, not the varied value, and commands is empty.
  const auto cut = read(array_of(elements, 19));
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(cut->audio_device, "Mic");
  EXPECT_EQ(cut->min_hold_ms, 300u);
  EXPECT_TRUE(cut->commands.empty());

  // Each case replaces one element and keeps count elements. Inside an array, null uses the "unit
  // value" wording, unlike a null member of the object form. Ending the array at 58 leaves
  // ui_locale absent, while null at position 58 makes it present but empty.
  const struct {
    std::size_t position;
    std::size_t count;
    std::string value;
    std::string error;
    std::function<bool(const AppConfig&)> check;
  } cases[] = {
      {4, 94, "null", "", [](const AppConfig& c) { return !c.audio_device; }},
      {8, 94, "null", "invalid type: unit value, expected struct NotificationConfig", nullptr},
      {11, 94, "null", "invalid type: unit value, expected a boolean", nullptr},
      {57, 58, R"("Dark")", "",
       [](const AppConfig& c) { return c.theme_preference == ThemePreference::Dark && !c.ui_locale; }},
      {58, 94, "null", "", [](const AppConfig& c) { return c.ui_locale && !*c.ui_locale; }},
      {74, 94, "[true,true]", "",
       [](const AppConfig& c) {
         return c.decision_features == DecisionFeatures{.sense_enabled = true, .intent = true};
       }},
      {74, 94, "[true,true,true,true,true,true]", "invalid length 6, expected fewer elements in array", nullptr},
      {0, 94, "29.0", "invalid type: floating point `29.0`, expected u32", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    auto changed = elements;
    changed[c.position] = c.value;
    // The array is rebuilt from the changed copy, so every case starts from the unaltered
    // elements.
    expect_case({array_of(changed, c.count), c.error, c.check});
  }
}

// Random JSON values, whole and as members of an otherwise valid object: a
// read never crashes, fails with a message, or gives a record that the compact
// writer writes and the reader reads back unchanged (apart from the members
// that are never written).
class RandomValue {
 public:
  // A fixed seed makes each value repeatable for the seed shown by SCOPED_TRACE.
  explicit RandomValue(unsigned seed) : rng_(seed) {}

  // Returns a uniform index in [0, n-1]; n must be at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Mixes accepted variant names, wrong-case names, the empty string and nested record keys, so
  // random values sometimes read and sometimes fail.
  std::string name() {
    static const char* names[] = {"Hold", "Center", "Ramp", "Aurora", "Full", "beta", "silent", "Dark",
                                  "google", "Off", "Debug", "opus", "", "x", "enabled", "provider", "kind",
                                  "note", "id", "trigger"};
    return names[pick(std::size(names))];
  }

  nlohmann::json value(int depth) {
    // At depth 0 only cases 0 to 6 can come up, all scalars, which ends the recursion; value(4)
    // nests at most four containers. At depth above 0, strings take 2 of 10 cases, arrays 2 and
    // objects 1.
    switch (pick(depth > 0 ? 10 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: {
        // Values on both sides of the u32 limit, plus the u64 maximum, reach the range checks of
        // the integer fields.
        static const std::uint64_t u[] = {0, 1, 29, 300, UINT32_MAX, 1ull << 32, UINT64_MAX};
        return u[pick(std::size(u))];
      }
      case 3: {
        // INT32_MIN and the value one below it test the i32 limits; INT64_MIN tests the unsigned
        // fields' sign check.
        static const std::int64_t i[] = {-1, INT32_MIN, -(1ll << 31) - 1, INT64_MIN};
        return i[pick(std::size(i))];
      }
      case 4: {
        // Integral floats such as 29.0 test that floats are refused for integer fields; 1e300 and
        // 5e-324 are extreme doubles.
        static const double f[] = {0.0, -0.0, 1.0, 29.0, -5.5, 1e300, 5e-324};
        return f[pick(std::size(f))];
      }
      case 5:
      case 6: return name();
      case 7:
      case 8: {
        auto array = nlohmann::json::array();
        // Zero to four elements, each one level shallower.
        for (std::size_t n = pick(5); n > 0; --n) array.push_back(value(depth - 1));
        return array;
      }
      default: {
        auto object = nlohmann::json::object();
        // A repeated name overwrites its entry, so the object can hold fewer than n members.
        for (std::size_t n = pick(4); n > 0; --n) object[name()] = value(depth - 1);
        return object;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// Whether the input read.
bool expect_stable(const nlohmann::json& input) {
  // A failing read must still carry a message. A passing one is written compact, read again and
  // compared with as_read_back, since never-written members cannot survive the trip.
  auto config = deserialize_app_config_from_value(input);
  if (!config) {
    EXPECT_FALSE(config.error().empty());
    return false;
  }
  const std::string text = compact_text(*config);
  auto again = deserialize_app_config_from_value(nlohmann::json::parse(text));
  EXPECT_TRUE(again.has_value()) << again.error() << "\n" << input.dump();
  if (again) {
    EXPECT_EQ(*again, testing::as_read_back(*config)) << input.dump();
  }
  return true;
}

TEST(SettingsValues, RandomValuesNeverCrash) {
  // The base object reads on its own, so each failure below comes from the replaced members.
  const auto base = nlohmann::json::parse("{" + kRequired + "}");
  const auto& fields = app_config_def().fields();
  int read = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    RandomValue gen(seed);
    expect_stable(gen.value(4));
    auto object = base;
    // Replaces one or two keys drawn from all fields, including ones without a reader, whose
    // values the reader must ignore.
    for (std::size_t n = 1 + gen.pick(2); n > 0; --n) {
      object[std::string(fields[gen.pick(fields.size())].key)] = gen.value(3);
    }
    // Counts only the object reads; the bare random value above seldom forms a valid record.
    read += expect_stable(object) ? 1 : 0;
  }
  EXPECT_GT(read, 20);  // enough reads pass to test writing them back
}

}  // namespace
}  // namespace dikto::config
