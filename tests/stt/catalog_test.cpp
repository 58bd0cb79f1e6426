/*
 * Tests the embedded model-support catalog and the reply built from it. It checks the parsed
 * contents of the document, and the load checks that reject a document: the schema version, a
 * forbidden provider id and retirement cycles. It also checks the field reading rules and
 * defaults, and the reduced reply, which is compared with a golden file. The helpers replaced, doc
 * and provider_with build doctored or minimal documents for parse_catalog. parse_catalog returns
 * either the file or an error string, and catalog_defect ends the process with its message.
 */
#include "stt/catalog/catalog.hpp"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stt/catalog/model_catalog.hpp"

namespace dikto::stt::catalog {
namespace {

using ::testing::StartsWith;

// Replaces only the first match. If the fragment is missing, it records a failure and returns the
// text unchanged, so a stale row fails rather than silently testing the untouched document.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "not in the catalog: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Catalog, EmbeddedDocumentLoads) {
  const SupportFile& file = support_catalog();
  // Both calls must give the same address, so support_catalog hands out one shared instance.
  EXPECT_EQ(&file, &support_catalog());
  EXPECT_EQ(file.schema_version, 1U);
  EXPECT_EQ(file.updated, "2026-09-03");
  std::vector<std::string> ids;
  std::size_t models = 0, retired = 0;
  for (const auto& p : file.providers) {
    ids.push_back(p.id);
    models += p.models.size();
    // A retired model's retire_to must name a model of the same provider that is first_class and
    // not retired itself, so following a retirement always takes exactly one step.
    for (const auto& m : p.models) {
      if (m.support != SupportLevel::retired) continue;
      ++retired;
      // Every retired model names a first_class model of its provider that is not retired itself.
      ASSERT_TRUE(m.retire_to) << m.id;
      auto to = std::find_if(p.models.begin(), p.models.end(), [&](const auto& x) { return x.id == *m.retire_to; });
      ASSERT_NE(to, p.models.end()) << m.id;
      EXPECT_EQ(to->support, SupportLevel::first_class);
      EXPECT_FALSE(to->retire_to);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"groq", "openai", "anthropic", "gemini", "deepgram", "assemblyai",
                                           "elevenlabs", "xai", "openrouter", "local"}));
  EXPECT_EQ(models, 26U);
  EXPECT_EQ(retired, 5U);
  // The first "\r\n" must sit just before the first '\n', which shows the embedded text keeps CRLF
  // line breaks. For example, if the first '\n' is at index 40, the "\r\n" must start at 39.
  EXPECT_EQ(embedded_catalog_text().find("\r\n"), embedded_catalog_text().find('\n') - 1);  // CRLF kept

  // A few entries in full.
  const auto& groq = file.providers[0];
  EXPECT_EQ(groq.name, "Groq");
  EXPECT_EQ(groq.icon, "ph:lightning");
  EXPECT_EQ(groq.auth_style, AuthStyle::BEARER);
  EXPECT_EQ(groq.stt_fallback_strategy, Strategy::whisper_pack);
  EXPECT_EQ(groq.llm_fallback_strategy, Strategy::openai_chat);
  const auto& turbo = groq.models[0];
  EXPECT_EQ(turbo.id, "whisper-large-v3-turbo");
  EXPECT_EQ(turbo.max_window_sec, 30.0F);
  EXPECT_EQ(turbo.overlap_sec, 1.0F);
  EXPECT_EQ(turbo.prompt_max_tokens, 224U);
  EXPECT_EQ(turbo.max_file_bytes, 104857600U);
  EXPECT_EQ(turbo.pack_adjacent, true);
  EXPECT_EQ(turbo.use_prompt_chain, true);
  const auto& anthropic = file.providers[2];
  EXPECT_EQ(anthropic.omit_temperature_id_substrings.size(), 6U);
  // A provider without an STT fallback leaves that optional empty.
  EXPECT_FALSE(anthropic.stt_fallback_strategy);
  const auto& gpt_transcribe = file.providers[1].models[0];
  EXPECT_EQ(gpt_transcribe.keywords_from_dictionary, true);
  EXPECT_EQ(gpt_transcribe.language_field, "languages[]");
  const auto& parakeet = file.providers[9].models[2];
  EXPECT_EQ(parakeet.support, SupportLevel::experimental);
  EXPECT_EQ(parakeet.size_mb, 460U);
  EXPECT_EQ(parakeet.max_duration_sec, 1440.0F);
  EXPECT_EQ(file.providers[1].models[2].description, "Legacy Whisper \u2014 timestamps / translate.");
  EXPECT_EQ(file.providers[9].get_api_key_url, "");
}

// Each load check on a doctored copy of the embedded document.
TEST(Catalog, LoadChecksOnDoctoredCopies) {
  const std::string text(embedded_catalog_text());
  // Retargets one model's retire_to at that model's own id, so that it retires to itself; the
  // expected error names that id.
  const std::string self_retired =
      replaced(text, R"("retire_to": "openai/gpt-oss-20b")", R"("retire_to": "llama-3.3-70b-versatile")");
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  };
  // The second row combines the self-retirement with the forbidden provider id and expects only
  // the provider error, which fixes the order of the checks. The last row gives the first model a
  // retire_to pointing at a model whose retire_to points back, which makes a two-model cycle.
  const Row rows[] = {
      {"schema version 2", replaced(text, R"("schema_version": 1)", R"("schema_version": 2)"),
       "unsupported model_support.json schema_version: found 2, expected 1"},
      {"the maker's provider, checked before any retirement",
       replaced(self_retired, R"("id": "xai")", R"("id": "dikto_cloud")"),
       "dikto_cloud must not appear in model_support.json"},
      {"a model retired to itself", self_retired, "retire_to cycle on llama-3.3-70b-versatile"},
      {"two models retired to each other, the first in the file named first",
       replaced(text, R"("description": "Fastest cloud PTT default.",)",
                R"("description": "Fastest cloud PTT default.", "retire_to": "distil-whisper-large-v3-en",)"),
       "retire_to cycle whisper-large-v3-turbo <-> distil-whisper-large-v3-en"},
  };
  for (const auto& row : rows) {
    auto file = parse_catalog(row.text);
    // ASSERT stops at the first row that loads, because calling error() on it would not be valid.
    ASSERT_FALSE(file) << row.name;
    EXPECT_EQ(file.error(), row.error) << row.name;
  }
  auto unparsable = parse_catalog(replaced(text, R"("icon": "ph:lightning",)", ""));
  ASSERT_FALSE(unparsable);
  // Only the prefix is checked, because the line number that follows depends on the layout of the
  // document.
  EXPECT_THAT(unparsable.error(), StartsWith("model_support.json must parse: missing field `icon` at line "));
}

TEST(CatalogDeathTest, DefectEndsTheProcessWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // catalog_defect must end the process, not return, and it must print the message exactly as
  // given.
  EXPECT_DEATH(catalog_defect("retire_to cycle on whisper-1"), "retire_to cycle on whisper-1");
}

// Wraps provider objects in the smallest document that loads, with schema version 1.
std::string doc(std::string_view providers) {
  return R"({"schema_version":1,"providers":[)" + std::string(providers) + "]}";
}
// Builds one provider "p" with the fields the reader requires. `extra` is inserted before "models"
// and must start with its own comma, for example `,"chat_base":null`.
std::string provider_with(std::string_view models, std::string_view extra = "") {
  return R"({"id":"p","name":"P","icon":"ph:x","capabilities":["STT"])" + std::string(extra) + R"(,"models":[)" +
         std::string(models) + "]}";
}

// The reading rules: what loads, and what makes the catalog unreadable.
TEST(Catalog, ReadingRules) {
  struct Row {
    const char* name;
    std::string text;
    bool loads;
    // Rows that load leave this empty, and it is never read for them.
    std::string error_start = {};
  };
  const std::string parse = "model_support.json must parse: ";
  // The loading rows show that unknown keys are ignored even when repeated, while a repeated known
  // key fails. They also show that a three-model ring, a missing target and a cross-provider pair
  // pass parse_catalog. A null chat_base loads, but a null get_api_key_url does not.
  const Row rows[] = {
      {"unknown keys at every level, repeated", R"({"x":1,"x":[],"schema_version":1,"providers":[]})", true},
      {"unknown model key holding an object or an array",
       doc(provider_with(R"({"id":"m","capability":"STT","sidecar":{"a":[1]},"sidecar":[]})")), true},
      {"enumeration as a one-member object", doc(provider_with(R"({"id":"m","capability":{"STT":null}})")), true},
      {"null chat_base", doc(provider_with("", R"(,"chat_base":null)")), true},
      {"three models retired in a ring",
       doc(provider_with(R"({"id":"a","capability":"LLM","retire_to":"b"},{"id":"b","capability":"LLM","retire_to":"c"},)"
                         R"({"id":"c","capability":"LLM","retire_to":"a"})")),
       true},
      {"retired to a model that does not exist", doc(provider_with(R"({"id":"a","capability":"LLM","retire_to":"z"})")),
       true},
      {"retired to each other across providers",
       doc(provider_with(R"({"id":"a","capability":"LLM","retire_to":"b"})") + "," +
           provider_with(R"({"id":"b","capability":"LLM","retire_to":"a"})")),
       true},
      {"no providers", R"({"schema_version":1})", false, parse + "missing field `providers`"},
      {"a repeated key of the record", doc(provider_with(R"({"id":"m","capability":"STT","description":"a","description":"b"})")),
       false, parse + "duplicate field `description`"},
      {"lower-case capability", doc(provider_with(R"({"id":"m","capability":"stt"})")), false,
       parse + "unknown variant `stt`, expected `STT` or `LLM`"},
      {"model without id", doc(provider_with(R"({"capability":"STT"})")), false, parse + "missing field `id`"},
      {"model without capability", doc(provider_with(R"({"id":"m"})")), false, parse + "missing field `capability`"},
      {"provider without icon", doc(R"({"id":"p","name":"P","capabilities":[]})"), false, parse + "missing field `icon`"},
      {"null get_api_key_url", doc(provider_with("", R"(,"get_api_key_url":null)")), false, parse + "invalid type: unit value, expected a string"},
      {"rating with a fraction", doc(provider_with(R"({"id":"m","capability":"STT","speed_rating":5.0})")), false,
       parse + "invalid type: floating point `5.0`, expected u8"},
      {"rating of 300", doc(provider_with(R"({"id":"m","capability":"STT","quality_rating":300})")), false,
       parse + "invalid value: integer `300`, expected u8"},
      {"negative size", doc(provider_with(R"({"id":"m","capability":"STT","size_mb":-1})")), false,
       parse + "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& row : rows) {
    auto file = parse_catalog(row.text);
    // When a row disagrees with its expectation, the message carries the error, so it is clear why
    // it failed to load.
    EXPECT_EQ(file.has_value(), row.loads) << row.name << ": " << (file ? "" : file.error());
    // The error prefix is checked only for rows that were expected to fail and did; a mismatched
    // row has already failed the check above.
    if (!file && !row.loads) {
      EXPECT_THAT(file.error(), StartsWith(row.error_start)) << row.name;
    }
  }
}

TEST(Catalog, ModelWithOnlyIdAndCapabilityTakesTheDefaults) {
  // An explicit null temperature reads the same as an absent one.
  auto file = parse_catalog(doc(provider_with(R"({"id":"m","capability":"STT","temperature":null})")));
  ASSERT_TRUE(file) << file.error();
  const SupportModel& m = file->providers[0].models[0];
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(m.cost_hint, "");
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.support, SupportLevel::first_class);
  EXPECT_FALSE(m.strategy);
  EXPECT_FALSE(m.is_default);
  // tested is the only flag here that defaults to true.
  EXPECT_TRUE(m.tested);
  EXPECT_EQ(m.speed_rating, 0);
  EXPECT_EQ(m.quality_rating, 0);
  EXPECT_EQ(m.size_mb, 0U);
  EXPECT_FALSE(m.temperature || m.retire_to || m.reasoning_effort || m.language_field || m.response_format ||
               m.max_window_sec || m.pack_adjacent || m.overlap_sec || m.keywords_from_dictionary ||
               m.use_prompt_chain || m.prompt_max_tokens || m.max_file_bytes || m.max_duration_sec);
  const SupportProvider& p = file->providers[0];
  // auth_style stays unset in the parsed file. The reply test below writes such a provider as
  // BEARER, so that default is filled in when the reply is built.
  EXPECT_FALSE(p.auth_style);
  EXPECT_EQ(p.get_api_key_url, "");
}

TEST(ModelCatalog, ReplyEqualsGoldenText) {
  std::ifstream f(std::string(DIKTO_FIXTURES_DIR) + "/stt/model_catalog.compact.json", std::ios::binary);
  std::stringstream golden;
  golden << f.rdbuf();
  // The reply must match the fixture byte for byte, since the fixture is read in binary mode.
  EXPECT_EQ(get_model_catalog(), golden.str());
}

TEST(ModelCatalog, ReplyRules) {
  // The models are: a with an empty name, b retired, c escape_hatch and d experimental. A second
  // provider, q, holds only a retired model.
  auto file = parse_catalog(doc(
      provider_with(R"({"id":"a","capability":"STT","name":""},{"id":"b","capability":"LLM","support":"retired"},)"
                    R"({"id":"c","capability":"STT","support":"escape_hatch"},{"id":"d","capability":"STT","support":"experimental","name":"D"})") +
      "," + R"({"id":"q","name":"Q","icon":"i","capabilities":["LLM"],"auth_style":"X_API_KEY","models":[{"id":"r","capability":"LLM","support":"retired"}]})"));
  ASSERT_TRUE(file) << file.error();
  // The reply drops the retired and escape_hatch models and keeps the experimental one. It fills
  // the empty name with the id ("a"), writes the unset auth_style as BEARER and the key URL as "",
  // and keeps q with an empty model list. It also leaves out support, strategy and the chunking
  // fields.
  EXPECT_EQ(serialize_model_catalog(model_catalog(*file)),
            R"([{"id":"p","name":"P","icon":"ph:x","capabilities":["STT"],"get_api_key_url":"","auth_style":"BEARER","models":[)"
            R"({"id":"a","name":"a","capability":"STT","speed_rating":0,"quality_rating":0,"cost_hint":"","is_default":false,"size_mb":0,"tested":true,"description":""},)"
            R"({"id":"d","name":"D","capability":"STT","speed_rating":0,"quality_rating":0,"cost_hint":"","is_default":false,"size_mb":0,"tested":true,"description":""}]},)"
            R"({"id":"q","name":"Q","icon":"i","capabilities":["LLM"],"get_api_key_url":"","auth_style":"X_API_KEY","models":[]}])");
  auto empty = parse_catalog(R"({"schema_version":1,"providers":[]})");
  ASSERT_TRUE(empty);
  // With no providers, the reply is an empty array.
  EXPECT_EQ(serialize_model_catalog(model_catalog(*empty)), "[]");
}

}  // namespace
}  // namespace dikto::stt::catalog
