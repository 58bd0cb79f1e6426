/*
 * Lists the model ids a provider key can reach. list_llm_models and list_stt_models hand
 * run_listing a dispatch lambda that picks the provider's fetch by lower-cased id. run_listing
 * rejects a blank key, builds a client with a 30-second timeout and passes the Transport to that
 * lambda. Each fetch sends keyed requests through exchange and gathers ids from the reply records,
 * and the paged fetches track the cursors they have used. The marker filters drop ids that do not
 * fit, then run_listing sorts the result and, for the speech listing, removes repeats.
 */
#include "llm/model_listing.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "llm/exchange.hpp"

namespace dikto::llm {
namespace {

// Lower-cases the id once and searches for each marker as a substring, so markers must be written
// in lower case: "Whisper-Large" matches "whisper", but a marker "Whisper" would match nothing.
bool contains_any(std::string_view id, std::initializer_list<std::string_view> markers) {
  const std::string lower = text::to_lower(id);
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

// Only the URL and headers are set, so every other request field keeps its default and no body is
// attached.
http::Request listing_get(std::string url, std::vector<http::Header> headers) {
  return http::Request{.url = std::move(url), .headers = std::move(headers)};
}

// The key goes as given, untrimmed; the Deepgram, ElevenLabs and xAI fetches trim it before
// building their headers.
http::Header bearer(std::string_view key) { return {"Authorization", "Bearer " + std::string(key), true}; }

// A Gemini model's id: its name without one leading "models/", trimmed.
std::string_view derived_gemini_id(const GeminiModel& model) {
  // The view points into model.name, so the model must outlive the returned id. The 7 is the
  // length of "models/", and only one prefix is removed: "models/models/x" gives "models/x".
  std::string_view id = model.name;
  if (id.starts_with("models/")) id.remove_prefix(7);
  return text::trim(id);
}

// Whether the paged fetch may ask for the page at `cursor`: a new cursor,
// within the page budget.
bool next_page_allowed(std::set<std::string>& used, const std::string& cursor, int pages) {
  // pages counts the pages already fetched, starting at 1, so pages 2 through 100 may be asked for
  // and the loop stops after the 100th. insert returns false for a cursor seen before, which ends
  // a loop on a provider that keeps returning the same cursor.
  return pages < kMaxListingPages && used.insert(cursor).second;
}

ModelIds filtered(ModelIds ids, bool (*keep)(std::string_view)) {
  std::erase_if(ids, [keep](const std::string& id) { return !keep(id); });
  return ids;
}

constexpr std::chrono::seconds kListingTimeout{30};

using Fetch = boost::asio::awaitable<Result<ModelIds>>;

// The steps both listings share around the provider's fetch.
template <class Dispatch>
Fetch run_listing(async::Runtime& runtime, const std::string& api_key, Dispatch dispatch, bool unique) {
  // Checked before any client exists, so a blank key builds nothing and sends nothing.
  if (text::is_blank(api_key)) co_return fail("API key is required");
  auto client = http::Client::build(http::ClientOptions{.timeout = kListingTimeout});
  if (!client) co_return std::unexpected(std::move(client.error()));
  Transport transport{.runtime = &runtime, .client = std::move(*client)};
  auto ids = co_await dispatch(std::move(transport));
  if (!ids) co_return ids;
  // The sort uses std::string's byte order, so upper-case ids come before lower-case ones. Sorting
  // puts every repeat next to its twin, which is what lets std::unique remove them all.
  std::sort(ids->begin(), ids->end());
  if (unique) ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  co_return ids;
}

}  // namespace

bool is_transcription_model_id(std::string_view id) { return contains_any(id, {"whisper", "transcribe"}); }
bool is_realtime_model_id(std::string_view id) { return contains_any(id, {"realtime", "live"}); }

bool keep_openai_stt_model(std::string_view id) {
  // An id is kept only with "whisper" or "transcribe" and without "realtime", "live" or "diarize";
  // "x-transcribe-diarize", for example, is dropped.
  return is_transcription_model_id(id) && !is_realtime_model_id(id) && !contains_any(id, {"diarize"});
}
bool keep_groq_stt_model(std::string_view id) { return contains_any(id, {"whisper"}) && !is_realtime_model_id(id); }
bool keep_transcribe_model(std::string_view id) {
  return contains_any(id, {"transcribe"}) && !is_realtime_model_id(id);
}
bool keep_elevenlabs_stt_model(std::string_view id) {
  // The prefix test runs on the lower-cased id, so "Scribe_v1" is kept. Here only "realtime"
  // excludes an id, not "live".
  return text::to_lower(id).starts_with("scribe") && !contains_any(id, {"realtime"});
}
bool keep_chat_model(std::string_view id) {
  // Drops transcription ids and ids holding any of these markers. "live" is not among them, so an
  // id holding only "live" stays.
  return !is_transcription_model_id(id) &&
         !contains_any(id, {"embedding", "tts-", "-tts", "dall-e", "moderation", "realtime", "sora-",
                            "omni-moderation", "text-similarity", "text-search", "text-alignment", "code-search"});
}
bool keep_gemini_stt_model(const GeminiModel& model) {
  const std::string_view id = derived_gemini_id(model);
  return contains_any(id, {"transcribe"}) && !contains_any(id, {"live", "tts"});
}
bool keep_gemini_chat_model(const GeminiModel& model) {
  // The supported methods are compared to "generateContent" ignoring ASCII case. A model without
  // that method is dropped whatever its id.
  const bool generates = std::any_of(model.supported_generation_methods.begin(),
                                     model.supported_generation_methods.end(),
                                     [](const std::string& m) { return text::equals_ascii_ci(m, "generateContent"); });
  return generates &&
         !contains_any(derived_gemini_id(model), {"transcribe", "tts", "imagen", "image", "embed", "veo", "aqa"});
}

Fetch fetch_openai_compatible_models(Transport transport, std::string base_url, std::string api_key) {
  http::Request get = listing_get(base_url + "/models", {bearer(api_key)});
  auto reply = co_await exchange<OpenAIModelsResponse>(transport, std::move(get));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ModelIds ids;
  for (auto& model : reply->data) ids.push_back(std::move(model.id));
  co_return ids;
}

Fetch fetch_openrouter_models(Transport transport, std::string api_key) {
  std::string base = openrouter_base();
  co_return co_await fetch_openai_compatible_models(std::move(transport), std::move(base), std::move(api_key));
}

Fetch fetch_anthropic_models(Transport transport, std::string api_key) {
  ModelIds ids;
  std::set<std::string> used;
  std::optional<std::string> cursor;
  // pages is the number of the page about to be fetched. The first request has no after_id; each
  // later request sends the previous page's last_id, percent-encoded.
  for (int pages = 1;; ++pages) {
    std::string url = anthropic_base() + "/models?limit=1000";
    if (cursor) url += "&after_id=" + encoding::percent_encode(*cursor);
    http::Request get =
        listing_get(std::move(url), {http::credential("x-api-key", api_key), {"anthropic-version", "2023-06-01"}});
    // A failure on any page discards the ids already gathered and returns that page's failure.
    auto page = co_await exchange<AnthropicModelsResponse>(transport, std::move(get));
    if (!page) co_return std::unexpected(std::move(page.error()));
    for (auto& model : page->data) ids.push_back(std::move(model.id));
    // Stops on an empty page, on has_more false, or when last_id is missing or empty, since there
    // is then no cursor to continue from.
    if (page->data.empty() || !page->has_more || !page->last_id || page->last_id->empty()) break;
    if (!next_page_allowed(used, *page->last_id, pages)) break;
    cursor = std::move(page->last_id);
  }
  co_return ids;
}

Fetch fetch_gemini_models(Transport transport, std::string api_key, GeminiModelFilter keep) {
  ModelIds ids;
  std::set<std::string> used;
  std::optional<std::string> token;
  for (int pages = 1;; ++pages) {
    // The key travels percent-encoded in the query and no header is sent; pageToken is added from
    // the second page on.
    std::string url = gemini_base() + "/models?key=" + encoding::percent_encode(api_key) + "&pageSize=1000";
    if (token) url += "&pageToken=" + encoding::percent_encode(*token);
    http::Request get = listing_get(std::move(url), {});
    auto page = co_await exchange<GeminiModelsResponse>(transport, std::move(get));
    if (!page) co_return std::unexpected(std::move(page.error()));
    // A reply without models counts as an empty page, but its next page token is still followed.
    for (const auto& model : page->models.value_or(std::vector<GeminiModel>{})) {
      const std::string_view id = derived_gemini_id(model);
      // The filter sees the whole model, and an id that trims to empty is skipped even when the
      // filter keeps it.
      if (keep(model) && !id.empty()) ids.emplace_back(id);
    }
    if (!page->next_page_token || page->next_page_token->empty()) break;
    if (!next_page_allowed(used, *page->next_page_token, pages)) break;
    token = std::move(page->next_page_token);
  }
  co_return ids;
}

Fetch fetch_gemini_chat_models(Transport transport, std::string api_key) {
  co_return co_await fetch_gemini_models(std::move(transport), std::move(api_key), &keep_gemini_chat_model);
}
Fetch fetch_gemini_stt_models(Transport transport, std::string api_key) {
  co_return co_await fetch_gemini_models(std::move(transport), std::move(api_key), &keep_gemini_stt_model);
}

Fetch fetch_deepgram_models(Transport transport, std::string api_key) {
  http::Request get = listing_get(deepgram_base() + "/models",
                                  {{"Authorization", "Token " + std::string(text::trim(api_key)), true}});
  auto reply = co_await exchange<DeepgramModelsResponse>(transport, std::move(get));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return deepgram_stt_model_ids(*reply);
}

Fetch fetch_elevenlabs_models(Transport transport, std::string api_key) {
  http::Request get = listing_get(elevenlabs_base() + "/models",
                                  {http::credential("xi-api-key", std::string(text::trim(api_key)))});
  // The body is read as a list of ElevenLabsListedModel records rather than as a wrapping object.
  auto reply = co_await exchange<std::vector<ElevenLabsListedModel>>(transport, std::move(get));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ModelIds ids;
  for (auto& model : *reply) {
    if (keep_elevenlabs_stt_model(model.model_id)) ids.push_back(std::move(model.model_id));
  }
  co_return ids;
}

Fetch fetch_xai_models(Transport transport, std::string api_key) {
  http::Request get = listing_get(xai_base() + "/models", {bearer(text::trim(api_key))});
  auto reply = co_await exchange<XaiModelsResponse>(transport, std::move(get));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ModelIds ids;
  // The id and each alias pass keep_transcribe_model separately, so one model can add several ids,
  // including equal ones that list_stt_models later merges.
  for (auto& model : reply->data) {
    if (keep_transcribe_model(model.id)) ids.push_back(std::move(model.id));
    for (auto& alias : model.aliases) {
      if (keep_transcribe_model(alias)) ids.push_back(std::move(alias));
    }
  }
  co_return ids;
}

Fetch list_llm_models(async::Runtime& runtime, std::string provider, std::string api_key) {
  // provider and api_key are captured by reference, and they outlive the lambda because
  // run_listing is awaited in this frame. The failure text shows the provider as given, not
  // lower-cased.
  auto dispatch = [&](Transport transport) -> Fetch {
    const std::string id = text::to_lower(provider);
    if (id == "openai" || id == "groq") {
      std::string base = id == "groq" ? groq_base() : openai_base();
      auto ids = co_await fetch_openai_compatible_models(std::move(transport), std::move(base), api_key);
      if (!ids) co_return ids;
      // Only the OpenAI and Groq lists go through keep_chat_model. OpenRouter and Anthropic pass
      // through whole, and Gemini uses its own model filter.
      co_return filtered(std::move(*ids), &keep_chat_model);
    }
    if (id == "openrouter") co_return co_await fetch_openrouter_models(std::move(transport), api_key);
    if (id == "anthropic") co_return co_await fetch_anthropic_models(std::move(transport), api_key);
    if (id == "gemini") co_return co_await fetch_gemini_chat_models(std::move(transport), api_key);
    co_return fail("Unknown LLM provider: " + provider);
  };
  co_return co_await run_listing(runtime, api_key, dispatch, /*unique=*/false);
}

Fetch list_stt_models(async::Runtime& runtime, std::string provider, std::string api_key) {
  auto dispatch = [&](Transport transport) -> Fetch {
    const std::string id = text::to_lower(provider);
    if (id == "openai" || id == "groq") {
      const bool groq = id == "groq";
      std::string base = groq ? groq_base() : openai_base();
      auto ids = co_await fetch_openai_compatible_models(std::move(transport), std::move(base), api_key);
      if (!ids) co_return ids;
      co_return filtered(std::move(*ids), groq ? &keep_groq_stt_model : &keep_openai_stt_model);
    }
    if (id == "gemini") co_return co_await fetch_gemini_stt_models(std::move(transport), api_key);
    if (id == "deepgram") co_return co_await fetch_deepgram_models(std::move(transport), api_key);
    if (id == "elevenlabs") co_return co_await fetch_elevenlabs_models(std::move(transport), api_key);
    if (id == "xai") co_return co_await fetch_xai_models(std::move(transport), api_key);
    // No request is made for assemblyai, but run_listing still checks the key and builds a client
    // first.
    if (id == "assemblyai") co_return ModelIds{};
    co_return fail("STT model listing not supported for provider: " + provider);
  };
  co_return co_await run_listing(runtime, api_key, dispatch, /*unique=*/true);
}

}  // namespace dikto::llm
