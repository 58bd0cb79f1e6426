/*
 * Declares the name tables defined in enums.cpp and pairs each with its enumeration through an
 * EnumCodec alias, the codec type that record field tables name in their entries. Each alias
 * carries the table's address as a template argument, so every use of a codec refers to the single
 * table defined in enums.cpp. Only declarations live here; the names, aliases and written forms
 * are all fixed in enums.cpp.
 */
#pragma once
// JSON forms of the settings enumerations: the accepted names (aliases
// included, in the order of the "unknown variant" message), the written name of
// each variant, a codec per enumeration for record field tables, and the named
// readers and writers.

#include "config/enums.hpp"
#include "config/mode_records.hpp"
#include "config/settings_records.hpp"
#include "core/json/enum_codec.hpp"

#include <optional>

namespace dikto::config {

// Declared extern const so that the one constexpr definition of each table in enums.cpp is shared
// by every file that names one of the codec aliases below.
extern const json::EnumNames kRecordingModeNames;
extern const json::EnumNames kWaveformStyleNames;
extern const json::EnumNames kOverlayPositionNames;
extern const json::EnumNames kExpandDirectionNames;
extern const json::EnumNames kOverlayActivePreferenceNames;
extern const json::EnumNames kOverlayIdleBehaviorNames;
extern const json::EnumNames kThemePreferenceNames;
extern const json::EnumNames kUpdateChannelNames;
extern const json::EnumNames kVoiceCaptureSearchEngineNames;

using RecordingModeCodec = json::EnumCodec<RecordingMode, &kRecordingModeNames>;
using WaveformStyleCodec = json::EnumCodec<WaveformStyle, &kWaveformStyleNames>;
using OverlayPositionCodec = json::EnumCodec<OverlayPosition, &kOverlayPositionNames>;
using ExpandDirectionCodec = json::EnumCodec<ExpandDirection, &kExpandDirectionNames>;
using OverlayActivePreferenceCodec =
    json::EnumCodec<OverlayActivePreference, &kOverlayActivePreferenceNames>;
using OverlayIdleBehaviorCodec = json::EnumCodec<OverlayIdleBehavior, &kOverlayIdleBehaviorNames>;
using ThemePreferenceCodec = json::EnumCodec<ThemePreference, &kThemePreferenceNames>;
using UpdateChannelCodec = json::EnumCodec<UpdateChannel, &kUpdateChannelNames>;
using VoiceCaptureSearchEngineCodec =
    json::EnumCodec<VoiceCaptureSearchEngine, &kVoiceCaptureSearchEngineNames>;

// RecordingMode (also as the optional settings member: null is none).
extern const json::EnumNames kSTTModeNames;
// Tables for the remaining enumerations; the mode field tables use the content depth, pattern type
// and OS codecs, and AppConfig's command_default_delivery uses the delivery mode codec.
extern const json::EnumNames kVADPresetNames;
extern const json::EnumNames kAudioFilterPresetNames;
extern const json::EnumNames kInjectionMethodNames;
extern const json::EnumNames kPatternTypeNames;
extern const json::EnumNames kRecordingFormatNames;
extern const json::EnumNames kLogLevelNames;
extern const json::EnumNames kAppContentDepthNames;
extern const json::EnumNames kAutoActivateOsNames;
extern const json::EnumNames kCommandCategoryNames;
extern const json::EnumNames kTriggerMatchKindNames;
extern const json::EnumNames kSelectionRequirementNames;
extern const json::EnumNames kCommandDeliveryModeNames;

using STTModeCodec = json::EnumCodec<STTMode, &kSTTModeNames>;
using VADPresetCodec = json::EnumCodec<VADPreset, &kVADPresetNames>;
using AudioFilterPresetCodec = json::EnumCodec<AudioFilterPreset, &kAudioFilterPresetNames>;
using InjectionMethodCodec = json::EnumCodec<InjectionMethod, &kInjectionMethodNames>;
using PatternTypeCodec = json::EnumCodec<PatternType, &kPatternTypeNames>;
using RecordingFormatCodec = json::EnumCodec<RecordingFormat, &kRecordingFormatNames>;
using LogLevelCodec = json::EnumCodec<LogLevel, &kLogLevelNames>;
using AppContentDepthCodec = json::EnumCodec<AppContentDepth, &kAppContentDepthNames>;
using AutoActivateOsCodec = json::EnumCodec<AutoActivateOs, &kAutoActivateOsNames>;
using CommandCategoryCodec = json::EnumCodec<CommandCategory, &kCommandCategoryNames>;
using TriggerMatchKindCodec = json::EnumCodec<TriggerMatchKind, &kTriggerMatchKindNames>;
using SelectionRequirementCodec = json::EnumCodec<SelectionRequirement, &kSelectionRequirementNames>;
using CommandDeliveryModeCodec = json::EnumCodec<CommandDeliveryMode, &kCommandDeliveryModeNames>;

}  // namespace dikto::config
