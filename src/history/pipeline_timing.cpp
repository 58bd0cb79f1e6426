/*
 * Holds the names, codecs and helpers behind a dictation's stored pipeline timing and its
 * context-source list. The enums are tied to name tables by their position: name_of indexes a
 * table with the enum value, and reject_reason turns a table index back into an enum. Record
 * definitions built once as function-local statics describe the JSON form of each snapshot type,
 * and serialize and parse_pipeline_timing go through them in the compact layout.
 * pipeline_timing_json builds a whole timing from the settings and stage durations. The setters
 * and recompute_total keep total_ms equal to the capped sum of the parts.
 */
#include "history/pipeline_timing.hpp"

#include <array>
#include <limits>

#include "core/json/codecs.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace dikto::history::pipeline_timing {
namespace {

namespace j = dikto::json;

// The order must match PolishOutcome's values 0 to 6, since name_of indexes this table with the
// enum value.
constexpr std::array<std::string_view, 7> kOutcomeNames = {"kept",        "error",       "meta_fallback", "truncated",
                                                           "passthrough", "no_provider", "off"};
// Variant i stands for the name at position i.
constexpr std::array<std::uint8_t, 7> kOutcomeVariants = {0, 1, 2, 3, 4, 5, 6};
constexpr j::EnumNames kOutcomes{kOutcomeNames, kOutcomeVariants, kOutcomeNames};

// Indexed by PolishRejectReason's value in both directions; "unknown" is last and is also the
// fallback.
constexpr std::array<std::string_view, 5> kRejectNames = {"chat_reply", "replaced_speech", "invented_wrapper",
                                                          "added_content", "unknown"};

// Order matches SttEditKind's values 0 to 2.
constexpr std::array<std::string_view, 3> kEditNames = {"joined", "prompt_leak_removed", "press_enter_stripped"};
constexpr std::array<std::uint8_t, 3> kEditVariants = {0, 1, 2};
constexpr j::EnumNames kEdits{kEditNames, kEditVariants, kEditNames};

using OutcomeCodec = j::EnumCodec<PolishOutcome, &kOutcomes>;
using EditCodec = j::EnumCodec<SttEditKind, &kEdits>;

PolishRejectReason reject_reason(std::string_view name) {
  for (std::size_t i = 0; i < kRejectNames.size(); ++i) {
    // The table index becomes the enum value, so the table order must follow the enum order.
    if (kRejectNames[i] == name) return static_cast<PolishRejectReason>(i);
  }
  return PolishRejectReason::Unknown;
}

// A name string, or an object whose single member is the name with null; a
// name outside the list reads as Unknown.
struct RejectCodec {
  using type = PolishRejectReason;
  static Result<PolishRejectReason> read_text(j::TextReader& r) {
    const auto c = r.peek_ws();
    // A bare string, e.g. "chat_reply", is read directly; any other string gives Unknown.
    if (c == '"') {
      auto name = r.read_str();
      if (!name) return std::unexpected(std::move(name.error()));
      return reject_reason(*name);
    }
    if (c != '{') return r.fail_invalid_type("string or map");
    if (auto st = r.enter(); !st) return std::unexpected(std::move(st.error()));
    bool first = true;
    // The form {"added_content": null} is read: exactly one key, whose value must be null.
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return r.fail_last("expected a single key");
    auto reason = reject_reason(**key);
    if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
    if (auto st = r.read_null("unit"); !st) return std::unexpected(std::move(st.error()));
    r.leave();
    // A second member, as in {"a":null,"b":null}, fails here.
    if (r.peek_ws() != '}') return r.fail_last("expected a single key");
    r.bump();
    return reason;
  }
  static Result<PolishRejectReason> read_value(const j::Value& v, j::ValueContext ctx) {
    // A one-member object is read by its key and a non-null value fails; every other value must be
    // a string.
    if (j::is_object(v) && j::object_size(v) == 1) {
      PolishRejectReason reason = PolishRejectReason::Unknown;
      auto st = j::for_each_member(v, [&](std::string_view key, const j::Value& unit) -> Status {
        if (!j::is_null(unit)) return j::fail_invalid_type(unit, "unit", ctx);
        reason = reject_reason(key);
        return {};
      });
      if (!st) return std::unexpected(std::move(st.error()));
      return reason;
    }
    auto s = j::value_str(v, ctx, "string or map");
    if (!s) return std::unexpected(std::move(s.error()));
    return reject_reason(*s);
  }
  // Only the string form is ever written; the object form is accepted on read only.
  static void write(j::Writer& w, PolishRejectReason v) { w.string(name_of(v)); }
};

using U32 = j::IntCodec<std::uint32_t>;
using OptU32 = j::OptionalCodec<U32>;
using OptStr = j::OptionalCodec<j::StringCodec>;

// Built on first use and shared by every later call; provider is required, while model and cold
// are optional.
const j::RecordDef<PipelineEngineSnap>& engine_def() {
  static const j::RecordDef<PipelineEngineSnap> def{
      "PipelineEngineSnap",
      {
          j::field<&PipelineEngineSnap::provider, j::StringCodec>("provider"),
          j::field<&PipelineEngineSnap::model, OptStr>("model").or_empty().omit_if_empty(),
          j::field<&PipelineEngineSnap::cold, j::OptionalCodec<j::BoolCodec>>("cold").or_empty().omit_if_empty(),
      }};
  return def;
}
using EngineCodec = j::RecordCodec<PipelineEngineSnap, &engine_def>;

// Two floating-point scores and two 16-bit word counts, all required.
const j::RecordDef<PolishScoresSnap>& scores_def() {
  static const j::RecordDef<PolishScoresSnap> def{
      "PolishScoresSnap",
      {
          j::field<&PolishScoresSnap::kept, j::F32Codec>("kept"),
          j::field<&PolishScoresSnap::added, j::F32Codec>("added"),
          j::field<&PolishScoresSnap::spoken_words, j::IntCodec<std::uint16_t>>("spoken_words"),
          j::field<&PolishScoresSnap::added_words, j::IntCodec<std::uint16_t>>("added_words"),
      }};
  return def;
}
using ScoresCodec = j::RecordCodec<PolishScoresSnap, &scores_def>;

template <auto Member>
bool absent_or_zero(const PipelineTiming& t) {
  // True when the duration is missing or holds 0; the optional durations in timing_def are omitted
  // under this condition.
  return !(t.*Member) || *(t.*Member) == 0;
}

const j::RecordDef<PipelineTiming>& timing_def() {
  using T = PipelineTiming;
  static const j::RecordDef<T> def{
      "PipelineTiming",
      {
          j::field<&T::v, U32>("v"),
          j::field<&T::mic_open_ms, OptU32>("mic_open_ms").none_when_absent().omit_if(&absent_or_zero<&T::mic_open_ms>),
          j::field<&T::engine_ms, OptU32>("engine_ms").none_when_absent().omit_if(&absent_or_zero<&T::engine_ms>),
          j::field<&T::stt_ms, U32>("stt_ms"),
          j::field<&T::context_ms, OptU32>("context_ms").none_when_absent().omit_if(&absent_or_zero<&T::context_ms>),
          j::field<&T::llm_ms, OptU32>("llm_ms").none_when_absent().omit_if(&absent_or_zero<&T::llm_ms>),
          j::field<&T::insert_ms, OptU32>("insert_ms").none_when_absent().omit_if(&absent_or_zero<&T::insert_ms>),
          j::field<&T::total_ms, U32>("total_ms"),
          j::field<&T::stt, EngineCodec>("stt"),
          j::field<&T::llm, j::OptionalCodec<EngineCodec>>("llm").or_empty().omit_if_empty(),
          j::field<&T::llm_kept, j::OptionalCodec<j::BoolCodec>>("llm_kept").or_empty().omit_if_empty(),
          j::field<&T::polish, j::OptionalCodec<OutcomeCodec>>("polish").or_empty().omit_if_empty(),
          j::field<&T::polish_error, OptStr>("polish_error").or_empty().omit_if_empty(),
          j::field<&T::stt_edits, j::ListCodec<EditCodec>>("stt_edits").or_empty().omit_if_empty(),
          j::field<&T::polish_scores, j::OptionalCodec<ScoresCodec>>("polish_scores").or_empty().omit_if_empty(),
          j::field<&T::polish_reject, j::OptionalCodec<RejectCodec>>("polish_reject").or_empty().omit_if_empty(),
      }};
  return def;
}
using TimingCodec = j::RecordCodec<PipelineTiming, &timing_def>;

const j::RecordDef<ContextSourceSnap>& context_def() {
  static const j::RecordDef<ContextSourceSnap> def{
      "ContextSourceSnap",
      {
          j::field<&ContextSourceSnap::id, j::StringCodec>("id"),
          j::field<&ContextSourceSnap::text, j::StringCodec>("text").or_empty(),
      }};
  return def;
}
using ContextCodec = j::RecordCodec<ContextSourceSnap, &context_def>;

std::optional<std::uint32_t> duration(std::uint32_t ms) {
  // 0 becomes absent, matching absent_or_zero, so setting a duration to 0 removes it.
  return ms == 0 ? std::nullopt : std::optional<std::uint32_t>(ms);
}

}  // namespace

std::string_view name_of(PolishOutcome v) { return kOutcomeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PolishRejectReason v) { return kRejectNames[static_cast<std::size_t>(v)]; }
// Each name_of assumes the enum value is a valid index into its table.
std::string_view name_of(SttEditKind v) { return kEditNames[static_cast<std::size_t>(v)]; }

PipelineEngineSnap PipelineEngineSnap::make(std::string provider, std::optional<std::string_view> model, bool cold) {
  PipelineEngineSnap s;
  s.provider = std::move(provider);
  // A blank model is left unset; any other model is stored trimmed.
  if (model && !text::is_blank(*model)) s.model = std::string(text::trim(*model));
  // A false cold leaves the field as it was.
  if (cold) s.cold = true;
  return s;
}

void PipelineTiming::recompute_total() {
  std::uint64_t sum = 0;
  for (auto part : {mic_open_ms.value_or(0), engine_ms.value_or(0), stt_ms, context_ms.value_or(0),
                    llm_ms.value_or(0), insert_ms.value_or(0)}) {
    // The sum saturates at the 32-bit maximum; e.g. stt_ms 4000000000 plus llm_ms 500000000 gives
    // 4294967295 instead of wrapping.
    sum = std::min<std::uint64_t>(sum + part, std::numeric_limits<std::uint32_t>::max());
  }
  total_ms = static_cast<std::uint32_t>(sum);
}

void PipelineTiming::set_mic_open_ms(std::uint32_t ms) {
  mic_open_ms = duration(ms);
  // Each setter recomputes the total, so total_ms stays in step with the parts.
  recompute_total();
}

void PipelineTiming::set_insert_ms(std::uint32_t ms) {
  insert_ms = duration(ms);
  recompute_total();
}

std::string PipelineTiming::serialize() const {
  std::string out;
  out.reserve(128);
  j::Writer w(out, j::Layout::Compact);
  TimingCodec::write(w, *this);
  return out;
}

std::optional<PipelineTiming> parse_pipeline_timing(std::string_view stored) {
  std::string_view text = text::trim(stored);
  // Blank or whitespace-only text reads as no timing.
  if (text.empty()) return std::nullopt;
  // The positional form needs the first 9 elements and allows at most 16.
  j::TextReader r(text);
  auto t = TimingCodec::read_text(r);
  // Text left over after the record, as in a JSON value followed by more text, makes the whole
  // parse fail.
  if (!t || !r.finish()) return std::nullopt;
  return std::move(*t);
}

PipelineEngineSnap stt_engine_snap(std::string provider, bool is_local, std::optional<std::string_view> local_model,
                                   std::optional<std::string_view> cloud_model, bool cold) {
  std::optional<std::string_view> model;
  if (is_local) {
    // A local engine always gets a model, "sensevoice" when none or a blank one is set; a cloud
    // engine gets one only when it is non-blank.
    model = local_model && !text::is_blank(*local_model) ? text::trim(*local_model) : std::string_view("sensevoice");
  } else if (cloud_model && !text::is_blank(*cloud_model)) {
    model = text::trim(*cloud_model);
  }
  return PipelineEngineSnap::make(std::move(provider), model, cold);
}

std::vector<SttEditKind> collect_stt_edits(const std::vector<std::string>& replies, std::string_view transcript,
                                           bool press_enter_stripped) {
  std::vector<SttEditKind> edits;
  std::vector<std::string_view> parts;
  for (const auto& r : replies) {
    auto t = text::trim(r);
    if (!t.empty()) parts.push_back(t);
  }
  // Two or more non-blank replies mean the transcript was joined from several parts.
  if (parts.size() >= 2) edits.push_back(SttEditKind::Joined);
  if (!replies.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += ' ';
      joined += parts[i];
    }
    // The non-blank replies, trimmed and joined by single blanks, are compared with the trimmed
    // transcript. E.g. {" hi ", "there"} against "hi there" matches, giving only Joined. Replies
    // that are all blank against "x" give PromptLeakRemoved.
    if (joined != text::trim(transcript)) edits.push_back(SttEditKind::PromptLeakRemoved);
  }
  if (press_enter_stripped) edits.push_back(SttEditKind::PressEnterStripped);
  return edits;
}

std::string truncate_snapshot_text(std::string_view raw) {
  std::string_view t = text::trim(raw);
  std::size_t pos = 0;
  // Counts up to 300 code points, moving by each character's UTF-8 length, so the cut never splits
  // a character.
  for (int chars = 0; chars < 300 && pos < t.size(); ++chars) pos += text::decode_utf8_at(t, pos).length;
  // E.g. a 300-character text comes back whole, while a 301-character one comes back as 300
  // characters plus "…".
  if (pos >= t.size()) return std::string(t);
  return std::string(t.substr(0, pos)) + "\u2026";
}

std::string context_sources_json(const std::vector<ContextSourceSnap>& sources) {
  return j::write_text<j::ListCodec<ContextCodec>>(sources, j::Layout::Compact);
}

Result<std::vector<ContextSourceSnap>> parse_context_sources(std::string_view text) {
  return j::read_whole_text<j::ListCodec<ContextCodec>>(text);
}

PipelineEngineSnap engine_snapshot(const config::STTConfig& settings, bool cold) {
  // Local when the mode is Local or the provider is "local" in any ASCII case.
  const bool local = settings.mode == config::STTMode::Local || text::equals_ascii_ci(settings.provider, "local");
  return stt_engine_snap(std::string(text::trim(settings.provider)), local, settings.local_model,
                         settings.cloud_transcription_model, cold);
}

std::string pipeline_timing_json(const config::STTConfig& settings, std::uint32_t speech_ms,
                                 std::optional<std::uint32_t> engine_ms, std::optional<std::uint32_t> context_ms,
                                 const std::optional<LlmStage>& llm, std::optional<std::uint32_t> mic_open_ms) {
  const auto present = [](std::optional<std::uint32_t> ms) {
    // A missing or 0 duration is stored as absent.
    return ms && *ms != 0 ? ms : std::nullopt;
  };
  PipelineTiming timing;
  timing.v = 1;
  // The engine counts as cold whenever an engine duration was given, even a 0 one.
  timing.stt = engine_snapshot(settings, engine_ms.has_value());
  timing.engine_ms = present(engine_ms);
  // The engine time is taken out of the speech time, floored at 0; e.g. speech 1200 and engine 300
  // give stt_ms 900, while engine 1500 gives 0.
  timing.stt_ms = engine_ms ? (speech_ms > *engine_ms ? speech_ms - *engine_ms : 0) : speech_ms;
  timing.context_ms = present(context_ms);
  if (llm) {
    timing.llm = PipelineEngineSnap::make(llm->provider, llm->model, false);
    timing.llm_ms = present(llm->ms);
    // A present LLM stage is recorded as kept, with the Kept outcome.
    timing.llm_kept = true;
    timing.polish = PolishOutcome::Kept;
  }
  timing.mic_open_ms = present(mic_open_ms);
  // Run after every part is set, so total_ms covers all of them.
  timing.recompute_total();
  return timing.serialize();
}

}  // namespace dikto::history::pipeline_timing
