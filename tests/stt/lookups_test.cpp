/*
 * Checks the catalog lookups: the transcription strategy per provider and model, and how provider
 * and model ids are matched. Also covered are mapping retired models to replacements, each
 * provider's default language model, and per-model settings with their fallbacks. Across the
 * tests, ids are trimmed and provider ids ignore case, while model ids keep theirs.
 */
#include "stt/catalog/lookups.hpp"

#include <gtest/gtest.h>

namespace dikto::stt::catalog {
namespace {

// Catalog models take their listed strategy. Unlisted openai names fall back by name, and the
// "whisper-transcribe-x" row shows that containing "transcribe" wins over "whisper". Gemini and
// local have their own fallbacks (single_shot, single_shot_local). Unknown providers, dikto_cloud
// and language-model providers get whisper_pack.
TEST(Lookups, SttStrategy) {
  struct Row {
    const char* provider;
    const char* model;
    Strategy want;
  };
  const Row rows[] = {
      {"groq", "whisper-large-v3-turbo", Strategy::whisper_pack},
      {"local", "sensevoice", Strategy::single_shot_local},
      {"local", "whisper_base", Strategy::whisper_pack},
      {"deepgram", "nova-3", Strategy::single_shot},
      {"openai", "gpt-transcribe", Strategy::single_shot},
      {"openai", "whisper-1", Strategy::whisper_pack},
      {"openai", "my-whisper-large", Strategy::whisper_pack},        // missing, whisper in its name
      {"openai", "whisper-transcribe-x", Strategy::single_shot},     // missing, transcribe: the fallback
      {"dikto_cloud", "anything", Strategy::whisper_pack},           // never in the catalog
      {"nobody", "whatever", Strategy::whisper_pack},
      {"anthropic", "claude-haiku-4-5", Strategy::whisper_pack},     // a language model, no fallback
      {" GROQ ", " whisper-large-v3 ", Strategy::whisper_pack},
      {"groq", "distil-whisper-large-v3-en", Strategy::whisper_pack},  // through its replacement
      {"gemini", "unknown-model", Strategy::single_shot},            // the provider's fallback
      {"LOCAL", "unknown", Strategy::single_shot_local},
  };
  for (const auto& row : rows) {
    // The message names the failing provider and model, since all rows run in one test.
    EXPECT_EQ(stt_strategy(row.provider, row.model), row.want) << row.provider << " / " << row.model;
  }
}

// Provider lookup trims and ignores case but needs the whole id, so "gro" finds nothing. Model
// lookup trims but keeps case, so "WHISPER-LARGE-V3" finds nothing.
TEST(Lookups, ProviderAndModelMatching) {
  const SupportProvider* groq = find_provider(" GROQ ");
  ASSERT_NE(groq, nullptr);
  EXPECT_EQ(groq->id, "groq");
  EXPECT_EQ(find_provider("gro"), nullptr);
  ASSERT_NE(find_model(groq->models, " whisper-large-v3 "), nullptr);
  EXPECT_EQ(find_model(groq->models, " whisper-large-v3 ")->id, "whisper-large-v3");
  EXPECT_EQ(find_model(groq->models, "WHISPER-LARGE-V3"), nullptr);
  // A retired model answers with its replacement.
  EXPECT_EQ(find_model(groq->models, "distil-whisper-large-v3-en")->id, "whisper-large-v3-turbo");
}

// retire_to trims both ids and ignores the provider's case, but an upper-cased model id is not
// retired. Current models and local models give nullopt.
TEST(Lookups, RetirementAndDefaults) {
  EXPECT_EQ(retire_to("groq", "llama-3.3-70b-versatile"), "openai/gpt-oss-20b");
  EXPECT_EQ(retire_to(" GROQ ", " llama-3.3-70b-versatile "), "openai/gpt-oss-20b");
  EXPECT_EQ(retire_to("gemini", "gemini-2.5-flash"), "gemini-3.1-flash-lite");
  EXPECT_EQ(retire_to("groq", "LLAMA-3.3-70b-versatile"), std::nullopt);
  EXPECT_EQ(retire_to("openai", "gpt-5.6-luna"), std::nullopt);
  EXPECT_EQ(retire_to("local", "sensevoice"), std::nullopt);

  // deepgram and local have no default language model, and neither does the unknown "foo".
  const std::pair<const char*, std::optional<std::string_view>> defaults[] = {
      {"groq", "openai/gpt-oss-20b"},        {"openai", "gpt-5.6-luna"},  {"anthropic", "claude-haiku-4-5"},
      {"gemini", "gemini-3.1-flash-lite"},   {"openrouter", "openai/gpt-4o-mini"},
      {"deepgram", std::nullopt},            {"local", std::nullopt},     {"foo", std::nullopt},
  };
  for (const auto& [provider, want] : defaults) EXPECT_EQ(default_llm_model(provider), want) << provider;
}

// A retired id takes its replacement's settings. Unknown providers and models get the defaults:
// 0.5 s overlap, 30 s window, temperature 0.2 and no maximum duration. An unknown model gives no
// language field.
TEST(Lookups, PerModelSettings) {
  EXPECT_EQ(max_window_sec("groq", "distil-whisper-large-v3-en"), 30.0F);  // the replacement's
  EXPECT_EQ(overlap_sec("groq", "whisper-large-v3-turbo"), 1.0F);
  EXPECT_EQ(overlap_sec("nobody", "x"), 0.5F);
  EXPECT_EQ(max_window_sec("nobody", "x"), 30.0F);
  EXPECT_EQ(temperature("nobody", "x"), 0.2F);
  EXPECT_EQ(max_duration_sec("nobody", "x"), std::nullopt);
  EXPECT_EQ(max_duration_sec("assemblyai", "universal-3-5-pro"), 120.0F);
  EXPECT_EQ(max_window_sec("openai", "gpt-transcribe"), 30.0F);  // the model has none
  EXPECT_EQ(language_field("openai", "gpt-transcribe"), "languages[]");
  EXPECT_EQ(language_field("gemini", "gemini-3.5-transcribe"), "none");
  EXPECT_EQ(language_field("openai", "nobody"), std::nullopt);
  EXPECT_EQ(response_format("openai", "whisper-1"), "verbose_json");
  EXPECT_EQ(reasoning_effort("groq", "openai/gpt-oss-20b"), "low");
  EXPECT_EQ(reasoning_effort("openai", "gpt-4.1-mini"), "none");  // the replacement's
  EXPECT_EQ(temperature("anthropic", "claude-haiku-4-5"), 0.2F);
}

}  // namespace
}  // namespace dikto::stt::catalog
