/*
 * Gathers what the cloud speech client tests share. cloud_clients() is one table of every client,
 * holding its endpoint service, the request path the status tables answer, how it classifies
 * transport failures, a sample answer and a lambda that builds it as a boxed SttProvider.
 * AimedEndpoints points every provider's endpoint at a fake server for one scope and resets the
 * table on destruction, so tests create it before the client and keep it alive through the call.
 * short_recording and short_wav give a six-sample signal and its WAV bytes. ParsedPart, text_field
 * and wav_file describe expected multipart parts, and parts_read_by_python turns a captured
 * request into such parts through a Python script.
 */
#pragma once
// What the cloud client tests share: every client built against the
// loopback fakes, a short recording and its WAV body, and the multipart
// reader of Python's email package.

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/endpoints.hpp"
#include "raw_server.hpp"
#include "stt/clients/assemblyai_xai.hpp"
#include "stt/clients/deepgram_elevenlabs.hpp"
#include "stt/clients/dikto_cloud.hpp"
#include "stt/clients/gemini.hpp"
#include "stt/clients/openai_compatible.hpp"
#include "stt/wav.hpp"
#include "support/audio_tools.hpp"

namespace dikto::stt::testing {

// A static local, so every call returns the same six samples in the same storage; they include
// both full-scale values and zero.
inline const std::vector<float>& short_recording() {
  static const std::vector<float> samples = {0.5F, -0.5F, 0.25F, 1.0F, -1.0F, 0.0F};
  return samples;
}
// Encodes as 16-bit PCM at 16000 Hz with one channel; wav_file expects exactly these bytes as its
// audio part.
inline std::string short_wav() { return groq::encode_wav(groq::samples_to_pcm16(short_recording()), 16000, 1); }

using Built = Result<std::unique_ptr<SttProvider>>;

// Moves a built provider onto the heap behind the SttProvider interface, or forwards the build
// error unchanged.
template <class P>
Built boxed(Result<P> made) {
  if (!made) return std::unexpected(made.error());
  return std::make_unique<P>(std::move(*made));
}

// Every cloud client, built for a key and a time-out, aimed at `base` (the
// endpoint table for the outside providers, the base URL for the maker's).
struct CloudClient {
  const char* id;
  http::Service service;
  const char* path;  // the request that the status tables answer
  bool network_errors;  // transport failures are SttError::Network (else Unknown)
  const char* reply;    // an answer of `path` whose transcript is "hello"
  // Only the dikto_cloud maker uses base; every other client reaches the fake server through
  // AimedEndpoints.
  std::function<Built(const std::string& key, std::chrono::seconds timeout, const std::string& base)> make;
};

inline const std::vector<CloudClient>& cloud_clients() {
  using std::chrono::seconds;
  static constexpr const char* kHello = R"({"text":"hello"})";
  // Built on first use and shared by all tests. kHello serves the clients that read a top-level
  // "text", while deepgram and gemini get answers in their own JSON shapes.
  static const std::vector<CloudClient> all = {
      {"groq", http::Service::Groq, "/openai/v1/audio/transcriptions", true, kHello,
       [](const std::string& k, seconds t, const std::string&) { return boxed(groq::GroqProvider::create(k, t, {}, true)); }},
      {"openai", http::Service::OpenAi, "/v1/audio/transcriptions", true, kHello,
       [](const std::string& k, seconds t, const std::string&) { return boxed(openai::OpenAiProvider::create(k, t, {})); }},
      {"deepgram", http::Service::Deepgram, "/v1/listen", false,
       R"({"results":{"channels":[{"alternatives":[{"transcript":"hello"}]}]}})",
       [](const std::string& k, seconds t, const std::string&) { return boxed(deepgram::DeepgramProvider::create(k, t, {})); }},
      {"elevenlabs", http::Service::ElevenLabs, "/v1/speech-to-text", false, kHello,
       [](const std::string& k, seconds t, const std::string&) {
         return boxed(elevenlabs::ElevenLabsProvider::create(k, t, {}));
       }},
      {"gemini", http::Service::Gemini, "/v1beta/models/gemini-3.1-flash-lite:generateContent", false,
       R"({"candidates":[{"content":{"parts":[{"text":"hello"}]}}]})",
       [](const std::string& k, seconds t, const std::string&) {
         return boxed(gemini_stt::GeminiSttProvider::create(k, t, {}));
       }},
      {"assemblyai", http::Service::AssemblyAi, "/v1/transcribe", false, kHello,
       [](const std::string& k, seconds t, const std::string&) {
         return boxed(assemblyai::AssemblyAiProvider::create(k, t, {}));
       }},
      {"xai", http::Service::Xai, "/v1/stt", false, kHello,
       [](const std::string& k, seconds t, const std::string&) { return boxed(xai::XaiProvider::create(k, t, {})); }},
      {"dikto_cloud", http::Service::DiktoCloud, "/api/ai/transcribe", true, kHello,
       [](const std::string& k, seconds t, const std::string& base) {
         return boxed(dikto_cloud::DiktoCloudProvider::create(k, base, t));
       }},
  };
  return all;
}

// Aims every outside provider at `base`, and restores the table afterwards.
class AimedEndpoints {
 public:
  explicit AimedEndpoints(const std::string& base) {
    for (const auto& c : cloud_clients()) http::set_endpoint(c.service, base);
  }
  // Runs on every exit from the scope, including the early return of a failed ASSERT, so no later
  // test finds the table aimed at a server that is gone.
  ~AimedEndpoints() { http::reset_endpoints(); }
};

struct ParsedPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  // Defaulted equality compares all four fields, so an expected text part must leave filename and
  // content type unset.
  bool operator==(const ParsedPart&) const = default;
};
// Found by gtest for failure output; data longer than 60 bytes prints as its size, so WAV bytes do
// not flood the message.
inline void PrintTo(const ParsedPart& p, std::ostream* os) {
  *os << p.name << " [" << p.filename.value_or("-") << ", " << p.content_type.value_or("-") << "] "
      << (p.data.size() > 60 ? std::to_string(p.data.size()) + " bytes" : p.data);
}
inline ParsedPart text_field(std::string name, std::string value) {
  return {std::move(name), std::nullopt, std::nullopt, std::move(value)};
}
inline ParsedPart wav_file(std::string name) { return {std::move(name), "audio.wav", "audio/wav", short_wav()}; }

// The parts of a captured multipart request, read by Python's email package.
inline std::vector<ParsedPart> parts_read_by_python(const RawRequest& request) {
  // The temporary directory holds the content type, the body and the script's output, and is
  // removed with dir.
  test_audio::TempDir dir;
  const auto type = dir.path() / "type";
  const auto body = dir.path() / "body";
  const auto out = dir.path() / "out.json";
  std::ofstream(type) << request.header("Content-Type");
  // Written in binary mode so the body's bytes, the WAV included, reach the script unchanged.
  std::ofstream(body, std::ios::binary).write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
  const std::string script = std::string(DIKTO_SOURCE_DIR) + "/tests/stt/scripts/parse_multipart.py";
  // Inside sh -c the output path becomes $0 and the rest $1 to $3, each quoted; stderr goes to the
  // same file, so a Python error ends up in the failure text below.
  test_audio::run({"sh", "-c", "python3 \"$1\" \"$2\" \"$3\" > \"$0\" 2>&1", out.string(), script, type.string(),
                   body.string()});
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  // Parsing without exceptions yields a discarded value on bad output, which is not an array and
  // so leads to ADD_FAILURE with the raw text.
  const auto json = nlohmann::json::parse(s.str(), nullptr, false);
  if (!json.is_array()) {
    ADD_FAILURE() << "python could not read the form: " << s.str();
    return {};
  }
  std::vector<ParsedPart> parts;
  for (const auto& p : json) {
    ParsedPart part;
    part.name = p.value("name", "");
    if (p["filename"].is_string()) part.filename = p["filename"].get<std::string>();
    if (p["content_type"].is_string()) part.content_type = p["content_type"].get<std::string>();
    // data arrives as hex, two digits per byte, so "4869" gives the bytes 0x48 and 0x69; an odd
    // last digit is skipped by the i + 1 < size test.
    const std::string hex = p["data"].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) part.data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    parts.push_back(std::move(part));
  }
  return parts;
}

// Lets multipart tests skip when no python3 is on the path.
inline bool have_python() { return test_audio::have_program("python3"); }

}  // namespace dikto::stt::testing
