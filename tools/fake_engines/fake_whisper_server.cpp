// A stand-in for whisper.cpp's whisper-server: started as
//   fake-whisper-server --model FILE --port N
// it answers POST /inference (a multipart form with the WAV in "file" and
// "response_format" = "json") on 127.0.0.1:N with {"text": ...}. See
// script.hpp for the script and the record.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <httplib.h>

#include "script.hpp"

namespace fake = dikto::fake_engine;

int main(int argc, char** argv) {
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fake::refuse("missing value of " + arg);
    if (arg == "--port") {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--model") {
      fake::require_file(arg, argv[++i]);
    } else {
      fake::refuse("unexpected argument: " + arg);
    }
  }
  if (port <= 0 || port > 65535) fake::refuse("--port is required");
  fake::start(argc, argv);

  std::atomic<int> count{0};
  httplib::Server server;
  // The form is read as it arrives (httplib's own whole-body parse moves the
  // rest of the body at every step, far slower than the client).
  server.Post("/inference", [&](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& read) {
    const int n = ++count;
    std::map<std::string, httplib::MultipartFormData> form;
    std::string current;
    if (request.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& part) {
            current = part.name;
            form[current] = part;
            return true;
          },
          [&](const char* data, std::size_t size) {
            form[current].content.append(data, size);
            return true;
          });
    }
    fake::record_audio(n, "wav", form["file"].content);
    fake::record_json("form-" + std::to_string(n) + ".json",
                      {{"response_format", form["response_format"].content},
                       {"file_name", form["file"].filename},
                       {"content_type", form["file"].content_type}});
    fake::hold_before_reply();
    response.status = static_cast<int>(fake::env_number("FAKE_ENGINE_STATUS", 200));
    response.set_content(nlohmann::json{{"text", fake::reply_text()}}.dump(), "application/json");
  });
  return server.listen("127.0.0.1", static_cast<int>(port)) ? 0 : 1;
}
