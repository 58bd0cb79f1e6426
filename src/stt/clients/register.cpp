/*
 * Fills a provider factory with one constructor per cloud speech client, each registered under its
 * provider id. Most clients are built from key, time-out and model through keyed<P>(); groq also
 * passes the word-timestamp flag, and dikto_cloud takes a base URL and no model. Each constructor
 * moves the client made by its create() into a unique_ptr behind SttProvider, or returns
 * create()'s error.
 */
#include "stt/clients/register.hpp"

#include <memory>

#include "stt/clients/assemblyai_xai.hpp"
#include "stt/clients/deepgram_elevenlabs.hpp"
#include "stt/clients/dikto_cloud.hpp"
#include "stt/clients/gemini.hpp"
#include "stt/clients/openai_compatible.hpp"

namespace dikto::stt::clients {
namespace {

using Built = Result<std::unique_ptr<SttProvider>>;

// A failed create() keeps its error as it is; a successful one is moved onto the heap, so the
// factory holds every client through one pointer type.
template <class P>
Built boxed(Result<P> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  return std::make_unique<P>(std::move(*made));
}

// The constructor of a client built from (key, time-out, model).
template <class P>
CloudClientConstructor keyed() {
  return [](const CloudClientArgs& a) -> Built { return boxed(P::create(a.key, a.timeout, a.model)); };
}

}  // namespace

void register_cloud_clients(ProviderFactory& factory) {
  factory.register_cloud_client("xai", keyed<xai::XaiProvider>());
  factory.register_cloud_client("groq", [](const CloudClientArgs& a) -> Built {
    return boxed(groq::GroqProvider::create(a.key, a.timeout, a.model, a.word_timestamps));
  });
  factory.register_cloud_client("openai", keyed<openai::OpenAiProvider>());
  factory.register_cloud_client("gemini", keyed<gemini_stt::GeminiSttProvider>());
  factory.register_cloud_client("deepgram", keyed<deepgram::DeepgramProvider>());
  factory.register_cloud_client("assemblyai", keyed<assemblyai::AssemblyAiProvider>());
  factory.register_cloud_client("elevenlabs", keyed<elevenlabs::ElevenLabsProvider>());
  factory.register_cloud_client("dikto_cloud", [](const CloudClientArgs& a) -> Built {
    return boxed(dikto_cloud::DiktoCloudProvider::create(a.key, a.base_url, a.timeout));
  });
}

}  // namespace dikto::stt::clients
