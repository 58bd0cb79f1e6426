// Replies: values written as compact JSON with the escapes of the command
// layer, errors as JSON strings, and writer failures.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/reply.hpp"
#include "core/text.hpp"
#include "harness.hpp"
#include "support/audio_tools.hpp"

namespace dikto::commands {
namespace {

using testing::error;
using testing::ok;

// A reply type with its own write_json, used to check how a custom record and its optional member
// are written.
struct Metrics {
  double overlay_scale;
  std::optional<std::string> gdk_backend;
};

void write_json(json::Writer& w, const Metrics& m) {
  w.begin_object();
  w.key("overlayScale");
  w.f64(m.overlay_scale);
  w.key("gdkBackend");
  // Goes through write_reply so an empty optional is written as null.
  write_reply(w, m.gdk_backend);
  w.end_object();
}

TEST(Reply, ValuesAndTheirJson) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(encode_outcome(std::string("a\tb\nc\x01" "d/é\x7f")), ok("\"a\\tb\\nc\\u0001d/é\x7f\""));
  EXPECT_EQ(encode_outcome(std::string("\b\f\r\x0b\x1f\"\\")), ok(R"("\b\f\r\u000b\u001f\"\\")"));
  EXPECT_EQ(encode_outcome(std::array<bool, 4>{false, false, true, false}), ok("[false,false,true,false]"));
  EXPECT_EQ(encode_outcome(std::vector<std::string>{}), ok("[]"));
  // Non-finite doubles become null, and whole doubles keep their ".0".
  EXPECT_EQ(encode_outcome(std::vector<double>{nan, 1.5, inf, -inf, 2.0}), ok("[null,1.5,null,null,2.0]"));
  EXPECT_EQ(encode_outcome(Metrics{nan, std::nullopt}), ok(R"({"overlayScale":null,"gdkBackend":null})"));
  EXPECT_EQ(encode_outcome(Metrics{1.25, "x11"}), ok(R"({"overlayScale":1.25,"gdkBackend":"x11"})"));
  EXPECT_EQ(encode_outcome(std::optional<std::string>{}), ok("null"));
  EXPECT_EQ(encode_outcome(Status{}), ok("null"));
  EXPECT_EQ(encode_outcome(std::pair<std::string, std::optional<std::string>>{"Notepad", std::nullopt}),
            ok(R"(["Notepad",null])"));
  EXPECT_EQ(encode_outcome(std::int64_t{-42}), ok("-42"));
  EXPECT_EQ(encode_outcome(Result<std::uint32_t>{7}), ok("7"));
  // JsonText is inserted as is, without being quoted again.
  EXPECT_EQ(encode_outcome(JsonText{R"({"a":1})"}), ok(R"({"a":1})"));
  // ordered_json keeps insertion order, so "z" is written before "a"; the 0x02 inside the string
  // is escaped.
  nlohmann::ordered_json j;
  j["z"] = {true, nullptr, "q\"\x02"};
  j["a"] = 0.1;
  EXPECT_EQ(encode_outcome(j), ok(R"({"z":[true,null,"q\"\u0002"],"a":0.1})"));
}

TEST(Reply, FailuresAreJsonStrings) {
  // A failure's text becomes a JSON string with its quotes and backslashes escaped.
  EXPECT_EQ(encode_outcome(Result<int>(fail("say \"hi\" \\ now"))),
            platform::InvokeResponse::failure(R"("say \"hi\" \\ now")"));
  EXPECT_EQ(encode_outcome(Status(fail("tab\there"))), platform::InvokeResponse::failure(R"("tab\there")"));
  // Text that is not UTF-8 cannot be written: the writer's message is the error.
  EXPECT_EQ(encode_outcome(std::vector<std::string>{"ok", "bad\xc3"}),
            error("failed to write the reply as JSON: Invalid UTF-8 at byte offset 10"));
  // An error text quoted from outside keeps what it can.
  EXPECT_EQ(encode_outcome(Status(fail("name \xff"))), error("name \xef\xbf\xbd"));
}

// Random strings written as replies read back equal with Python's json.
TEST(Reply, RandomStringsParseBackWithPython) {
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  // A fixed seed makes every run draw the same strings.
  std::mt19937 rng(7);
  // Draws code points of one, two, three and four UTF-8 bytes with equal odds; surrogates cannot
  // be encoded, so they become U+FFFD, and the last range tops out at 0x10FFFF.
  const auto code_point = [&rng]() -> char32_t {
    switch (rng() % 4) {
      case 0: return rng() % 0x80;  // ASCII, controls included
      case 1: return 0x80 + rng() % 0x780;
      case 2: {
        char32_t c = 0x800 + rng() % 0xF800;
        return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
      }
      default: return 0x10000 + rng() % 0x100000;
    }
  };
  test_audio::TempDir dir;
  const auto replies = dir.path() / "replies.txt";
  const auto sources = dir.path() / "sources.txt";
  {
    std::ofstream out_replies(replies, std::ios::binary);
    std::ofstream out_sources(sources, std::ios::binary);
    for (int i = 0; i < 300; ++i) {
      std::string s;
      // Lengths run from 0 to 39, so empty strings are covered too.
      const int length = static_cast<int>(rng() % 40);
      for (int k = 0; k < length; ++k) text::append_utf8(s, code_point());
      const auto reply = encode_outcome(s);
      ASSERT_TRUE(reply.ok);
      // Control characters must be escaped, so each reply fits on one line of the file.
      ASSERT_EQ(reply.json.find('\n'), std::string::npos);
      out_replies << reply.json << '\n';
      // The source bytes are written in hex so that file stays one line per string, whatever the
      // bytes are.
      for (unsigned char c : s) out_sources << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
      out_sources << '\n';
    }
  }
  // Decodes each hex line as UTF-8, compares it with the parsed reply, and exits 1 on any mismatch
  // or if there are not 300 replies.
  const std::string script =
      "import json,sys\n"
      "r=open(sys.argv[1],encoding='utf-8').read().split('\\n')[:-1]\n"
      "s=open(sys.argv[2]).read().split('\\n')[:-1]\n"
      "bad=[i for i,(a,b) in enumerate(zip(r,s)) if json.loads(a)!=bytes.fromhex(b).decode('utf-8')]\n"
      "sys.exit(1 if bad or len(r)!=300 else 0)\n";
  EXPECT_EQ(test_audio::run({"python3", "-c", script, replies.string(), sources.string()}), 0);
}

}  // namespace
}  // namespace dikto::commands
