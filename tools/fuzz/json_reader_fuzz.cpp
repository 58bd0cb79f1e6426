// libFuzzer target for the JSON text reader: arbitrary bytes are read as a
// record (object and positional forms, nested records, lists, maps,
// enumerations, numbers, skipped values) and as nested arrays. It must never
// crash, every error must point inside the input, and a record that reads must
// write and read back to the same record in both layouts.
// Built and run by scripts/fuzz-json; not part of the CMake build.

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/json/sample_records.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace dikto::json;
using namespace dikto::json::testing;

void check_position(std::string_view input, const std::string& message) {
  static constexpr std::string_view kAt = " at line ";
  const auto at = message.rfind(kAt);
  const auto col = message.rfind(" column ");
  if (at == std::string::npos || col == std::string::npos || col < at) {
    std::fprintf(stderr, "error without a position: %s\n", message.c_str());
    std::abort();
  }
  const std::size_t line = std::stoull(message.substr(at + kAt.size(), col - at - kAt.size()));
  const std::size_t column = std::stoull(message.substr(col + 8));
  // The line must exist and the column must not pass its end.
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const auto nl = input.find('\n', start);
    if (nl == std::string_view::npos) {
      std::fprintf(stderr, "line %zu past the input: %s\n", line, message.c_str());
      std::abort();
    }
    start = nl + 1;
  }
  const auto end = input.find('\n', start);
  const std::size_t length = (end == std::string_view::npos ? input.size() : end) - start;
  if (line == 0 || column > length) {
    std::fprintf(stderr, "column %zu past line %zu (%zu bytes): %s\n", column, line, length, message.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto record = read_whole_text<SampleCodec>(input);
  if (!record) {
    check_position(input, record.error());
  } else {
    for (Layout layout : {Layout::Pretty, Layout::Compact}) {
      const std::string text = write_text<SampleCodec>(*record, layout);
      auto back = read_whole_text<SampleCodec>(text);
      Sample expected = *record;
      expected.stamp = false;  // written, never read
      expected.legacy = false;  // read, never written
      if (!back || !(*back == expected)) {
        std::fprintf(stderr, "round trip failed for %s\n", text.c_str());
        std::abort();
      }
    }
  }

  auto nest = read_whole_text<NestCodec>(input);
  if (!nest) check_position(input, nest.error());

  TextReader skipper(input);
  if (auto st = skipper.skip_value(); !st) check_position(input, st.error());
  return 0;
}
