/*
 * Checks, against a simulated audio system, four things: how input devices are listed with ids and
 * a default marker, how a device setting string picks a device for capture, when the hot-plug
 * check switches to the default, and how settings are normalised and compared. Each test builds a
 * fresh SimAudioDevices with system_with and hands it to list_input_devices or to an AudioCapture.
 * It then changes the simulation by removing devices, failing the listing or clearing the default,
 * to check that failures keep the earlier choice. Table rows are named with SCOPED_TRACE so a
 * failure points at its case.
 */
#include "audio/device.hpp"

#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "sim_helpers.hpp"

namespace dikto::audio {
namespace {

using namespace testing_support;
using device::AudioDeviceInfo;

// Builds a sim system from names; `default_at` marks the default device.
std::shared_ptr<SimAudioDevices> system_with(const std::vector<std::string>& names, std::optional<std::size_t> default_at) {
  auto devs = std::make_shared<SimAudioDevices>();
  // Each device gets its own default rate, 44100 plus its position (44100, 44101, ...), so the
  // rate check in SettingsPickDevicesByPosition can tell a config taken from the wrong device.
  for (std::size_t i = 0; i < names.size(); ++i) devs->add_device(sim_device(names[i], 44100 + static_cast<std::uint32_t>(i)));
  devs->set_default(default_at);
  return devs;
}

TEST(DeviceList, IdsNamesAndDefaultEntries) {
  struct Case {
    const char* name;
    std::shared_ptr<SimAudioDevices> devices;
    std::vector<AudioDeviceInfo> expected;
  };
  // A is the default, and a second device's name lookup fails; that entry is expected under its
  // position id with a generated name counting from 1, "Input device 2".
  auto unreadable = system_with({"A"}, 0);
  {
    auto spec = sim_device("");
    spec.name_error = "no name";
    unreadable->add_device(spec);
  }
  // The list is empty yet a default exists outside it; the listing is expected to hold one default
  // entry with a fixed placeholder name, not the device's own name.
  auto unlisted_default = system_with({}, std::nullopt);
  unlisted_default->set_unlisted_default(sim_device("Hidden default"));
  // Both listed names differ from the unlisted default "Mic " only in surrounding spaces, so both
  // are expected to match it once trimmed while keeping their untrimmed names.
  auto blank_default = system_with({"  Mic  ", "Mic"}, std::nullopt);
  blank_default->set_unlisted_default(sim_device("Mic "));

  // A listed device whose name equals the default's takes the id "default" instead of device_N, so
  // several entries can share that id; other ids still count positions in the full list, e.g. C
  // stays device_2 though B took "default". Names that are not valid UTF-8 are expected back with
  // the bad bytes replaced.
  const Case cases[] = {
      {"default listed under its own id, positions still counted", system_with({"A", "B", "C"}, 1),
       {{"device_0", "A", false}, {"default", "B", true}, {"device_2", "C", false}}},
      {"same name as the default", system_with({"USB", "Line", "USB"}, 0),
       {{"default", "USB", true}, {"device_1", "Line", false}, {"default", "USB", true}}},
      {"names compared trimmed", blank_default, {{"default", "  Mic  ", true}, {"default", "Mic", true}}},
      {"unreadable name", unreadable, {{"default", "A", true}, {"device_1", "Input device 2", false}}},
      {"no devices but a default", unlisted_default, {{"default", "Default Input Device", true}}},
      {"no devices, no default", system_with({}, std::nullopt), {}},
      {"no default", system_with({"A"}, std::nullopt), {{"device_0", "A", false}}},
      {"names that are not UTF-8", system_with({"Mic \xFF", "Caf\xE9"}, 0),
       {{"default", "Mic \xEF\xBF\xBD", true}, {"device_1", "Caf\xEF\xBF\xBD", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device::list_input_devices(*c.devices).value(), c.expected);
    // The flag is expected to be true after every successful listing.
    EXPECT_TRUE(device::MICROPHONE_CONFIRMED.load());
  }

  auto broken = system_with({"A"}, 0);
  // A listing failure comes back as the error, carrying the simulation's message unchanged.
  broken->fail_listing("enumeration failed");
  auto listed = device::list_input_devices(*broken);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "enumeration failed");
}

TEST(DeviceChoice, SettingsPickDevicesByPosition) {
  struct Case {
    std::string setting;
    std::vector<std::string> devices;
    std::optional<std::size_t> default_at;
    std::string chosen;  // name, or the error text when `error`
    bool error = false;
  };
  // A position past the list, or text that is not exactly a device_N id, falls back to the default
  // without error. In these rows an error appears only when there is no default to fall back to:
  // "default" reports that, and an unmatched id names the setting.
  const Case cases[] = {
      {"device_1", {"A", "B", "C"}, 2, "B"},
      {"device_1", {"A"}, 0, "A"},          // gone: the default, without an error
      {"device_2", {"A", "B", "C"}, 1, "C"},
      {"device_+2", {"A", "B", "C"}, 0, "A"},  // not an id of any position
      {"Default", {"A", "B"}, 1, "B"},      // looked up as an id, falls back
      {" device_0", {"A", "B"}, 1, "B"},    // compared untrimmed
      {"default", {"A", "B"}, 1, "B"},
      {"", {"A", "B"}, 0, "A"},
      {"null", {"A", "B"}, 0, "A"},
      {"default", {"A"}, std::nullopt, "No default input device available", true},
      {"device_7", {"A"}, std::nullopt, "Device 'device_7' not found", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // A fresh capture per row, so one row's choice cannot carry into the next.
    capture::AudioCapture cap(system_with(c.devices, c.default_at));
    auto chosen = capture::select_input_device(cap, c.setting);
    if (c.error) {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error(), c.chosen);
      // A failed choice on a fresh capture leaves no device selected.
      EXPECT_EQ(cap.device, nullptr);
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(cap.device->name().value(), c.chosen);
    // The chosen device's own default config is expected to become the capture's input config.
    EXPECT_EQ(cap.input_config->sample_rate, cap.device->default_input_config()->sample_rate);
  }
}

TEST(DeviceChoice, FailuresKeepThePreviousChoice) {
  auto devs = system_with({"A", "B"}, 0);
  auto bad = sim_device("C");
  // C lists fine but fails when its config is read, so choosing device_2 fails after the lookup
  // itself succeeds.
  bad.config_error = "not an input device";
  devs->add_device(bad);
  capture::AudioCapture cap(devs);
  ASSERT_TRUE(capture::select_input_device(cap, "device_1"));
  EXPECT_EQ(capture::select_input_device(cap, "device_2").error(), "not an input device");
  devs->fail_listing("listing failed");
  EXPECT_EQ(capture::select_input_device(cap, "device_0").error(), "listing failed");
  // Neither the config failure nor the listing failure replaced B, the last successful choice.
  EXPECT_EQ(cap.device->name().value(), "B");
}

TEST(DeviceChoice, HotPlugCheck) {
  struct Case {
    std::optional<std::string> setting;
    std::size_t devices_now;
    bool switched;
  };
  // The check switches only when the setting is exactly device_N, optionally with "+", and N is
  // not below the current device count. Empty digits, a minus sign, trailing text, leading spaces,
  // overflow and other words all keep the device.
  const Case cases[] = {
      {"device_1", 1, true},   // one device left is not more than position 1
      {"device_1", 2, false},
      {"device_+2", 2, true},  // "+" accepted by the check
      {" device_1", 1, false},  // not trimmed
      {"device_", 0, false},
      {"device_+", 0, false},
      {"device_-1", 0, false},
      {"device_1x", 0, false},
      {"device_99999999999999999999999", 0, false},  // overflow
      {"mic_1", 0, false},
      {"default", 0, false},
      {"null", 0, false},
      {"", 0, false},
      {std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<absent>"));
    std::vector<std::string> names{"A", "B", "C"};
    auto devs = system_with(names, 0);
    capture::AudioCapture cap(devs);
    // device_2 makes C current; the loop below removes C whenever fewer than three devices remain.
    ASSERT_TRUE(capture::select_input_device(cap, "device_2"));
    while (devs->input_devices()->size() > c.devices_now) devs->remove_device(devs->input_devices()->size() - 1);
    // The fallback is an unlisted default named "Fallback", so a switch shows up by name.
    devs->set_unlisted_default(sim_device("Fallback"));
    EXPECT_EQ(capture::fall_back_if_device_missing(cap, c.setting), c.switched);
    EXPECT_EQ(cap.device->name().value(), c.switched ? "Fallback" : "C");
  }

  capture::AudioCapture nothing_chosen(system_with({}, std::nullopt));
  // With nothing chosen the check is expected to return false even though device_3 lies past the
  // empty list.
  EXPECT_FALSE(capture::fall_back_if_device_missing(nothing_chosen, "device_3"));

  // Listing fails, or the default cannot be opened: false, choice kept.
  auto devs = system_with({"A", "B"}, 1);
  capture::AudioCapture cap(devs);
  ASSERT_TRUE(capture::select_input_device(cap, "device_0"));
  devs->fail_listing("gone");
  // device_5 is past both devices, but while the listing fails the check is expected to return
  // false.
  EXPECT_FALSE(capture::fall_back_if_device_missing(cap, "device_5"));
  devs->fail_listing(std::nullopt);
  // With the listing back, clearing the default leaves nothing to switch to, and the check again
  // returns false.
  devs->set_default(std::nullopt);
  EXPECT_FALSE(capture::fall_back_if_device_missing(cap, "device_5"));
  EXPECT_EQ(cap.device->name().value(), "A");
}

TEST(DeviceSetting, NormaliseAndCompare) {
  using Opt = std::optional<std::string>;
  struct Norm {
    Opt in;
    Opt out;
  };
  // Normalising trims surrounding whitespace, non-ASCII spaces included, and maps empty, blank and
  // "null" after trimming to absent; the "null" match is case-sensitive, so "NULL" survives.
  for (const Norm& c : {Norm{std::nullopt, std::nullopt}, Norm{"  device_1 \t", "device_1"}, Norm{"null", std::nullopt},
                        Norm{" null ", std::nullopt}, Norm{"   ", std::nullopt}, Norm{"", std::nullopt},
                        Norm{"default", "default"}, Norm{"\u00a0device_2\u3000", "device_2"}, Norm{"NULL", "NULL"}}) {
    SCOPED_TRACE(c.in.value_or("<absent>"));
    EXPECT_EQ(device::normalize_device_setting(c.in), c.out);
  }
  struct Same {
    Opt a;
    Opt b;
    bool same;
  };
  // Settings match when their normalised forms do: absent equals "null", blank strings equal each
  // other, and case matters. Both argument orders are checked, so the comparison must be
  // symmetric.
  for (const Same& c : {Same{std::nullopt, "null", true}, Same{std::nullopt, "default", false},
                        Same{"device_1", " device_1 ", true}, Same{"", "  ", true}, Same{"device_1", "Device_1", false},
                        Same{"default", "default", true}, Same{"device_1", "device_2", false}}) {
    SCOPED_TRACE(c.a.value_or("<absent>") + " / " + c.b.value_or("<absent>"));
    EXPECT_EQ(device::same_device_setting(c.a, c.b), c.same);
    EXPECT_EQ(device::same_device_setting(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace dikto::audio
