/*
 * Checks how pipeline timing records are written and read back. A PipelineTiming is filled by hand
 * or by the engine-snapshot and pipeline_timing_json helpers, serialized to compact keyed JSON,
 * and parsed again with parse_pipeline_timing, which also accepts a positional array form. The
 * tests pin exact golden texts, which zero or blank values are dropped, how totals add up and
 * saturate, and which damaged or unknown inputs make reading fail or fall back to a default.
 */
#include <gtest/gtest.h>

#include <limits>

#include "history/pipeline_timing.hpp"

namespace dikto::history::pipeline_timing {
namespace {

// Only the speech-to-text snapshot is set, with cold false, so the written form carries just the
// version, zero stt_ms and total_ms, and the provider.
PipelineTiming minimal() {
  PipelineTiming t;
  t.stt = PipelineEngineSnap::make("groq", std::nullopt, false);
  return t;
}

// recompute_total must run after the six durations are set; here it gives 12+1200+800+40+600+9 =
// 2661, the total_ms expected in the golden text.
PipelineTiming full() {
  PipelineTiming t;
  t.mic_open_ms = 12;
  t.engine_ms = 1200;
  t.stt_ms = 800;
  t.context_ms = 40;
  t.llm_ms = 600;
  t.insert_ms = 9;
  t.recompute_total();
  // The blanks around the model are trimmed on write ("whisper-small"); cold true is written,
  // while the llm snapshot's false cold is left out.
  t.stt = PipelineEngineSnap::make("local", " whisper-small ", true);
  t.llm = PipelineEngineSnap::make("openai", "gpt", false);
  t.llm_kept = true;
  t.polish = PolishOutcome::MetaFallback;
  t.polish_error = "timed \"out\"";
  t.stt_edits = {SttEditKind::Joined, SttEditKind::PressEnterStripped};
  // 65535 is the largest word count that still reads back; 65536 is rejected in StoredTextReading.
  t.polish_scores = PolishScoresSnap{0.5f, 0.0f, 12, 65535};
  t.polish_reject = PolishRejectReason::InventedWrapper;
  return t;
}

TEST(PipelineTiming, WrittenForms) {
  EXPECT_EQ(minimal().serialize(), R"({"v":1,"stt_ms":0,"total_ms":0,"stt":{"provider":"groq"}})");
  EXPECT_EQ(full().serialize(),
            R"({"v":1,"mic_open_ms":12,"engine_ms":1200,"stt_ms":800,"context_ms":40,"llm_ms":600,"insert_ms":9,)"
            R"("total_ms":2661,"stt":{"provider":"local","model":"whisper-small","cold":true},)"
            R"("llm":{"provider":"openai","model":"gpt"},"llm_kept":true,"polish":"meta_fallback",)"
            R"("polish_error":"timed \"out\"","stt_edits":["joined","press_enter_stripped"],)"
            R"("polish_scores":{"kept":0.5,"added":0.0,"spoken_words":12,"added_words":65535},)"
            R"("polish_reject":"invented_wrapper"})");
  // An engine_ms of zero is dropped on write, so the text equals minimal()'s and reads back as
  // nullopt, not 0.
  PipelineTiming zero = minimal();
  zero.engine_ms = 0;
  EXPECT_EQ(zero.serialize(), minimal().serialize());
  EXPECT_EQ(parse_pipeline_timing(zero.serialize())->engine_ms, std::nullopt);
  // A NaN score is written as null, and reading that text fails, so a NaN score does not survive a
  // round trip.
  PipelineTiming nan = minimal();
  nan.polish_scores = PolishScoresSnap{std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, 0};
  EXPECT_NE(nan.serialize().find(R"("kept":null,"added":1.0)"), std::string::npos) << nan.serialize();
  EXPECT_EQ(parse_pipeline_timing(nan.serialize()), std::nullopt);
  // Every member set in full() survives writing and reading back unchanged.
  EXPECT_EQ(parse_pipeline_timing(full().serialize()), full());
}

// Each setter recomputes the total: 1000+40+600+250 = 1890; setting mic_open_ms to 0 clears it and
// leaves 1640; insert 7 gives 1647.
TEST(PipelineTiming, TotalsAndDurations) {
  PipelineTiming t = minimal();
  t.stt_ms = 1000;
  t.context_ms = 40;
  t.llm_ms = 600;
  t.set_mic_open_ms(250);
  EXPECT_EQ(t.total_ms, 1890u);
  t.set_mic_open_ms(0);
  EXPECT_EQ(t.mic_open_ms, std::nullopt);
  EXPECT_EQ(t.total_ms, 1640u);
  t.set_insert_ms(7);
  EXPECT_EQ(t.total_ms, 1647u);
  // With engine_ms at the uint32 maximum the sum saturates at 4294967295 instead of wrapping
  // around.
  t.engine_ms = 4294967295u;
  t.set_insert_ms(1);
  EXPECT_EQ(t.total_ms, 4294967295u);
}

// Local engines with a missing or blank model fall back to "sensevoice"; cloud engines use only
// the cloud model, and a blank one gives none. Models are trimmed, and cold is kept only when
// true.
TEST(PipelineTiming, EngineSnapshots) {
  struct Case {
    const char* name;
    PipelineEngineSnap got;
    std::optional<std::string> model;
    std::optional<bool> cold;
  };
  const Case cases[] = {
      {"local without model", stt_engine_snap("local", true, std::nullopt, "cloud-x", false), "sensevoice", {}},
      {"local blank model", stt_engine_snap("local", true, "  ", std::nullopt, false), "sensevoice", {}},
      {"local trimmed", stt_engine_snap("local", true, "  tiny \n", std::nullopt, true), "tiny", true},
      {"cloud blank", stt_engine_snap("groq", false, "tiny", " ", false), std::nullopt, {}},
      {"cloud trimmed", stt_engine_snap("groq", false, std::nullopt, " whisper ", false), "whisper", {}},
      {"make cold false", PipelineEngineSnap::make("p", "m", false), "m", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.model, c.model);
    EXPECT_EQ(c.got.cold, c.cold);
  }
}

// Several replies give Joined; a transcript shorter than the joined replies ("hello" against
// "hello world") also gives PromptLeakRemoved. A blank reply does not count toward a join, and the
// enter flag gives PressEnterStripped.
TEST(PipelineTiming, CollectSttEdits) {
  using K = SttEditKind;
  struct Case {
    std::vector<std::string> replies;
    const char* transcript;
    bool enter;
    std::vector<K> expected;
  };
  const Case cases[] = {
      {{"hello", "world"}, "hello world", false, {K::Joined}},
      {{"hello", "world"}, "hello", false, {K::Joined, K::PromptLeakRemoved}},
      {{"send it"}, "  send it ", true, {K::PressEnterStripped}},
      {{}, "anything", false, {}},
      {{"hello", "  "}, "hello", false, {}},
      {{"  "}, "x", false, {K::PromptLeakRemoved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(collect_stt_edits(c.replies, c.transcript, c.enter), c.expected);
  }
}

// The limit counts characters, not bytes: 300 two-byte alphas (600 bytes) are kept whole, and a
// 301st character is cut and replaced by an ellipsis. Surrounding blanks are trimmed first, so a
// blank text becomes empty.
TEST(PipelineTiming, TruncateSnapshotText) {
  const std::string alpha = "\xce\xb1";  // two bytes, one character
  std::string a300, a301;
  for (int i = 0; i < 300; ++i) a300 += alpha;
  a301 = a300 + "z";
  EXPECT_EQ(truncate_snapshot_text("  " + a300 + "\n"), a300);
  EXPECT_EQ(truncate_snapshot_text(" " + a301 + " "), a300 + "\u2026");
  EXPECT_EQ(truncate_snapshot_text(std::string(301, 'x')), std::string(300, 'x') + "\u2026");
  EXPECT_EQ(truncate_snapshot_text("  "), "");
}

// Unknown members are ignored, but an unknown outcome or edit name, a null edit list, a repeated
// key, incomplete scores, a word count above 65535, a negative duration, or a missing stt or
// provider makes reading fail. The positional array form is read with 9 to 16 elements; 8 or 17
// fail.
TEST(PipelineTiming, StoredTextReading) {
  const std::string base = R"("v":1,"stt_ms":5,"total_ms":5,"stt":{"provider":"p"})";
  auto read = [&](const std::string& extra) { return parse_pipeline_timing("{" + base + extra + "}"); };
  struct Case {
    const char* name;
    std::optional<PipelineTiming> got;
    bool readable;
  };
  const Case cases[] = {
      {"minimal", read(""), true},
      {"unknown outcome", read(R"(,"polish":"great")"), false},
      {"unknown edit", read(R"(,"stt_edits":["joined","shrunk"])"), false},
      {"null edits", read(R"(,"stt_edits":null)"), false},
      {"extra keys", read(R"(,"future":{"a":[1]})"), true},
      {"repeated key", read(R"(,"v":2)"), false},
      {"null optionals", read(R"(,"llm":null,"polish":null,"engine_ms":null)"), true},
      {"scores need all four", read(R"(,"polish_scores":{"kept":1,"added":0,"spoken_words":1})"), false},
      {"score words above u16", read(R"(,"polish_scores":{"kept":1,"added":0,"spoken_words":65536,"added_words":0})"), false},
      {"negative duration", read(R"(,"llm_ms":-1)"), false},
      {"stt null", parse_pipeline_timing(R"({"v":1,"stt_ms":5,"total_ms":5,"stt":null})"), false},
      {"no stt", parse_pipeline_timing(R"({"v":1,"stt_ms":5,"total_ms":5})"), false},
      {"provider missing", parse_pipeline_timing(R"({"v":1,"stt_ms":5,"total_ms":5,"stt":{"model":"m"}})"), false},
      {"blank", parse_pipeline_timing(" \n\t "), false},
      {"not JSON", parse_pipeline_timing("{"), false},
      {"trailing text", parse_pipeline_timing("{" + base + "} x"), false},
      {"surrounding blanks", parse_pipeline_timing("  {" + base + "}\n"), true},
      {"array of 9", parse_pipeline_timing(R"([1,null,null,5,null,null,null,5,{"provider":"p"}])"), true},
      {"array of 8", parse_pipeline_timing(R"([1,null,null,5,null,null,null,5])"), false},
      {"array of 16",
       parse_pipeline_timing(R"([1,null,null,5,null,null,null,5,{"provider":"p"},null,null,null,null,[],null,null])"),
       true},
      {"array of 17",
       parse_pipeline_timing(
           R"([1,null,null,5,null,null,null,5,{"provider":"p"},null,null,null,null,[],null,null,1])"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.has_value(), c.readable);
  }

  // An unknown polish_reject name falls back to Unknown rather than failing, unlike polish. Both
  // members also accept the tagged-object form with a null payload, but not with a value.
  EXPECT_EQ(read(R"(,"polish_reject":"bored")")->polish_reject, PolishRejectReason::Unknown);
  EXPECT_EQ(read(R"(,"polish_reject":{"chat_reply":null})")->polish_reject, PolishRejectReason::ChatReply);
  EXPECT_EQ(read(R"(,"polish":{"kept":null})")->polish, PolishOutcome::Kept);
  EXPECT_FALSE(read(R"(,"polish":{"kept":1})"));
  // An integer 0 read for added is written back as 0.0.
  auto scores = read(R"(,"polish_scores":{"kept":0.5,"added":0,"spoken_words":3,"added_words":0})");
  ASSERT_TRUE(scores);
  EXPECT_NE(scores->serialize().find(R"("polish_scores":{"kept":0.5,"added":0.0,)"), std::string::npos);
  // Reading keeps a stored zero engine_ms, but serialize drops it, so the text written back
  // matches the base record.
  auto zero = read(R"(,"engine_ms":0)");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->engine_ms, 0u) << "read as stored; written back without it";
  EXPECT_EQ(zero->serialize(), "{" + base + "}");
}

// Sources are written as id/text objects. Reading also takes objects with extra keys (text
// defaults to empty) and arrays of one or two strings; a missing or repeated id, an empty or
// three-element array, or a top-level object fails.
TEST(ContextSources, WrittenAndRead) {
  std::vector<ContextSourceSnap> sources{{"app", "Mail"}, {"clipboard", "a \"b\""}};
  std::string text = context_sources_json(sources);
  EXPECT_EQ(text, R"([{"id":"app","text":"Mail"},{"id":"clipboard","text":"a \"b\""}])");
  EXPECT_EQ(parse_context_sources(text).value(), sources);
  EXPECT_EQ(parse_context_sources(R"([{"id":"app","x":1},["field"],["system","s"]])").value(),
            (std::vector<ContextSourceSnap>{{"app", ""}, {"field", ""}, {"system", "s"}}));
  for (const char* bad : {R"([{"text":"t"}])", R"([{"id":"a","id":"b"}])", R"([[]])", R"([["a","b","c"]])", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_context_sources(bad).has_value());
  }
}

// The provider is trimmed. Cloud mode takes the cloud model, and a blank one gives none. Local
// mode takes the local model or "sensevoice" whatever the provider. In Hybrid, the provider
// "LOCAL" selects the trimmed local model, and cold false is dropped.
TEST(EngineSnapshot, LocalByModeOrProvider) {
  namespace pt = history::pipeline_timing;
  struct Row {
    config::STTMode mode;
    std::string provider;
    std::optional<std::string> local_model, cloud_model;
    bool cold;
    pt::PipelineEngineSnap expected;
  };
  const Row rows[] = {
      {config::STTMode::Cloud, " groq ", "whisper_base", " whisper-large-v3 ", false,
       {"groq", "whisper-large-v3", std::nullopt}},
      {config::STTMode::Cloud, "groq", std::nullopt, "  ", true, {"groq", std::nullopt, true}},
      {config::STTMode::Local, "groq", std::nullopt, "whisper-large-v3", true, {"groq", "sensevoice", true}},
      {config::STTMode::Hybrid, "LOCAL", " whisper_base ", std::nullopt, false, {"LOCAL", "whisper_base", std::nullopt}},
  };
  for (const Row& r : rows) {
    config::STTConfig s;
    s.mode = r.mode;
    s.provider = r.provider;
    s.local_model = r.local_model;
    s.cloud_transcription_model = r.cloud_model;
    EXPECT_EQ(engine_snapshot(s, r.cold), r.expected) << "'" << r.provider << "'";
  }
}

// Argument order is STT config, total transcription ms, engine ms, context ms, LLM stage and
// mic-open ms. stt_ms is the transcription time minus engine time, floored at 0, and cold true
// appears whenever an engine time is given, even 0.
TEST(PipelineTimingJson, GoldenTexts) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  config::STTConfig s;
  s.provider = "groq";
  s.cloud_transcription_model = "whisper-large-v3";
  EXPECT_EQ(pipeline_timing_json(s, 1200, 300, std::nullopt, std::nullopt, std::nullopt),
            R"({"v":1,"engine_ms":300,"stt_ms":900,"total_ms":1200,)"
            R"("stt":{"provider":"groq","model":"whisper-large-v3","cold":true}})");
  EXPECT_EQ(pipeline_timing_json(s, 1200, 0, std::nullopt, std::nullopt, std::nullopt),
            R"({"v":1,"stt_ms":1200,"total_ms":1200,"stt":{"provider":"groq","model":"whisper-large-v3","cold":true}})");
  // An engine start-up longer than the whole transcription leaves nothing for the request.
  EXPECT_EQ(pipeline_timing_json(s, 100, 300, 0, std::nullopt, 0),
            R"({"v":1,"engine_ms":300,"stt_ms":0,"total_ms":300,)"
            R"("stt":{"provider":"groq","model":"whisper-large-v3","cold":true}})");
  // Here total_ms is 800+40+12 = 852. The blank LLM model and zero llm_ms are omitted, while
  // llm_kept and polish "kept" are written.
  EXPECT_EQ(pipeline_timing_json(s, 800, std::nullopt, 40, LlmStage{"openai", " ", 0}, 12),
            R"({"v":1,"mic_open_ms":12,"stt_ms":800,"context_ms":40,"total_ms":852,)"
            R"("stt":{"provider":"groq","model":"whisper-large-v3"},"llm":{"provider":"openai"},)"
            R"("llm_kept":true,"polish":"kept"})");
  // Four uint32 maxima sum far past the range, so total_ms saturates at 4294967295.
  EXPECT_EQ(pipeline_timing_json(s, kMax, std::nullopt, kMax, LlmStage{"openai", "gpt-5.6-luna", kMax}, kMax),
            R"({"v":1,"mic_open_ms":4294967295,"stt_ms":4294967295,"context_ms":4294967295,"llm_ms":4294967295,)"
            R"("total_ms":4294967295,"stt":{"provider":"groq","model":"whisper-large-v3"},)"
            R"("llm":{"provider":"openai","model":"gpt-5.6-luna"},"llm_kept":true,"polish":"kept"})");
}

}  // namespace
}  // namespace dikto::history::pipeline_timing
