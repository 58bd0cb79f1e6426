// The account picture: shown as a data URL, replaced and removed, WebP only
// and at most 512 KiB.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "account/account_app.hpp"
#include "account/avatar.hpp"
#include "core/encoding.hpp"

namespace dikto::account {
namespace {

using config::AppConfig;
using testing::AccountTest;
using test::ScriptedReply;
using Shown = Result<std::optional<std::string>>;
// The successful "no picture" answer, which get returns for a 404, for a 401, and when signed out.
const Shown kNothing = Shown(std::optional<std::string>());

TEST(ValidateAvatar, OnlyWebPWithinTheLimit) {
  // These pairs show that the type is compared case-insensitively, and that parameters after ";"
  // and surrounding spaces are ignored. A missing or empty type is refused, as is any other type,
  // even one that starts with "image/webp".
  const std::vector<std::pair<std::optional<std::string>, bool>> types = {
      {"image/webp", true},  {"image/webp; charset=x", true}, {"IMAGE/WebP", true}, {"  image/webp  ", true},
      {std::nullopt, false}, {"", false},                      {"image/png", false}, {"image/webp2", false},
  };
  for (const auto& [type, accepted] : types) {
    SCOPED_TRACE(type.value_or("<none>"));
    // The two bytes "ab" encode as "YWI=" in base64, after the 23-character
    // "data:image/webp;base64," prefix.
    EXPECT_EQ(validate_avatar(type, "ab"),
              accepted ? Result<std::string>("data:image/webp;base64,YWI=") : fail("invalid_avatar_content_type"));
  }
  EXPECT_EQ(validate_avatar("image/webp", ""), "data:image/webp;base64,");
  // With the 512 KiB limit, 524288 bytes give 4 × ceil(524288 / 3) = 4 × 174763 = 699052 base64
  // characters. Adding the 23-character prefix gives 699075.
  EXPECT_EQ(validate_avatar("image/webp", std::string(MAX_AVATAR_BYTES, 'x'))->size(), 699075u);
  EXPECT_EQ(validate_avatar("image/webp", std::string(MAX_AVATAR_BYTES + 1, 'x')), fail("avatar_too_large"));
}

class AvatarTest : public AccountTest {
 protected:
  // Every test starts signed in with the token "tok", so requests carry "Bearer tok".
  AvatarTest() { sign_in_as("tok"); }
  Result<std::optional<std::string>> get() { return run(get_account_avatar(*t.state)); }
  void picture(ScriptedReply reply) { server.on("GET", "/api/me/avatar", std::move(reply)); }
  // `size` bytes in chunks, announced by Content-Length or sent chunked.
  static ScriptedReply body_of(std::size_t size, bool announced, std::string type = "image/webp") {
    ScriptedReply r{.content_type = std::move(type)};
    // Each of the first three chunks is a quarter of size, and the last takes the remainder, so
    // the four always add up to size. For 524289 bytes, that is three chunks of 131072 and one of
    // 131073.
    r.chunks = {std::string(size / 4, 'a'), std::string(size - 3 * (size / 4), 'b')};
    r.chunks.insert(r.chunks.begin() + 1, 2, std::string(size / 4, 'c'));
    // Without content_length the fake sends the body chunked. This shows the limit is enforced
    // while reading, not only from the announced length.
    if (announced) r.content_length = size;
    return r;
  }
};

TEST_F(AvatarTest, DownloadsWithinTheLimitWhetherAnnouncedOrNot) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    picture(body_of(MAX_AVATAR_BYTES, announced));
    auto shown = get();
    ASSERT_TRUE(shown.has_value()) << shown.error();
    ASSERT_TRUE(shown->has_value());
    EXPECT_EQ((*shown)->size(), 699075u);
    picture(body_of(MAX_AVATAR_BYTES + 1, announced));
    EXPECT_EQ(get(), fail("avatar_too_large"));
    // The type is judged after the size.
    picture(body_of(600000, announced, "image/png"));
    EXPECT_EQ(get(), fail("avatar_too_large"));
  }
  // An empty WebP body still gives a data URL, with an empty payload.
  picture({.body = "", .content_type = "image/webp"});
  EXPECT_EQ(get(), Shown(std::optional<std::string>("data:image/webp;base64,")));
  picture({.body = "x", .content_type = "image/png"});
  EXPECT_EQ(get(), fail("invalid_avatar_content_type"));
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer tok");
}

TEST_F(AvatarTest, AnswersByStatus) {
  picture({.status = 404});
  EXPECT_EQ(get(), kNothing);
  // The "error" field of a JSON error body becomes the failure code, and the account stays signed
  // in.
  picture({.status = 500, .body = R"({"error":"storage_down"})"});
  EXPECT_EQ(get(), fail("storage_down"));
  EXPECT_FALSE(signed_out());
  // A 401 signs the account out, and get reports no picture instead of an error.
  picture({.status = 401});
  EXPECT_EQ(get(), kNothing);
  EXPECT_TRUE(signed_out());
  // Once signed out, get answers at once without a request.
  EXPECT_EQ(get(), kNothing) << "signed out: nothing asked";
  // Removal and a non-empty upload fail before any request when signed out.
  EXPECT_EQ(run(remove_account_avatar(*t.state)), fail("not_signed_in"));
  EXPECT_EQ(run(upload_account_avatar(*t.state, {1})), fail("not_signed_in"));
  // An empty upload is refused as empty even when signed out, so emptiness and size are checked
  // before sign-in.
  EXPECT_EQ(run(upload_account_avatar(*t.state, {})), fail("avatar_empty"));
  EXPECT_EQ(run(upload_account_avatar(*t.state, std::vector<std::uint8_t>(MAX_AVATAR_BYTES + 1))),
            fail("avatar_too_large"));
  // Only the three GETs (404, 500 and 401) reached the server.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(AvatarTest, UploadsAndRemovesAsRawRequests) {
  server.on("PUT", "/api/me/avatar", ScriptedReply{.body = R"({"ok":true})"});
  // The body is exactly at the limit, and its first bytes are 0 and 255, so the check below shows
  // that raw bytes are sent unchanged.
  std::vector<std::uint8_t> bytes(MAX_AVATAR_BYTES);
  bytes[0] = 0;
  bytes[1] = 255;
  EXPECT_EQ(run(upload_account_avatar(*t.state, bytes)), R"({"ok":true})");
  const auto put = server.last_request();
  EXPECT_EQ(put.header("Content-Type"), "image/webp");
  EXPECT_EQ(put.body, std::string(bytes.begin(), bytes.end()));

  server.on("DELETE", "/api/me/avatar", ScriptedReply{.body = ""});
  // An empty body is not valid JSON, so this shows a removal's success reply is parsed.
  EXPECT_TRUE(run(remove_account_avatar(*t.state)).error().starts_with("parse_failed: "));
  EXPECT_EQ(server.last_request().body, "");
  server.on("DELETE", "/api/me/avatar", ScriptedReply{.status = 401});
  // A 401 on removal is reported as http_401 and also signs the account out.
  EXPECT_EQ(run(remove_account_avatar(*t.state)), fail("http_401"));
  EXPECT_TRUE(signed_out());
}

// Every reply of the picture's address other than the picture itself is
// read no further than a small limit: a longer one is not read as JSON.
TEST_F(AvatarTest, OtherRepliesThanThePictureAreReadWithinASmallLimit) {
  // The 1 MiB padding pushes each reply past the 64 KiB read limit.
  const std::string padding(1 << 20, ' ');
  const std::string endless_block(16 << 10, ' ');
  // With repeat set to the maximum, the fake keeps sending blocks, so each case finishing shows
  // the reader stops at the limit.
  const std::size_t endless = std::numeric_limits<std::size_t>::max();
  const std::string too_large = "parse_failed: the reply is larger than 64 KiB";
  struct Case {
    const char* name;
    const char* method;
    ScriptedReply reply;
    std::string error;
  };
  // An error reply past the limit falls back to http_<status>, because its JSON error field is
  // never read. A success reply past the limit fails with the parse message instead.
  const Case cases[] = {
      {"error of the picture", "GET", ScriptedReply{.status = 500, .body = R"({"error":"storage_down"})" + padding},
       "http_500"},
      {"endless error of the picture", "GET",
       ScriptedReply{.status = 500, .chunks = {R"({"error":"storage_down")", endless_block}, .repeat = endless},
       "http_500"},
      {"error of a removal", "DELETE", ScriptedReply{.status = 503, .body = R"({"error":"later"})" + padding},
       "http_503"},
      {"endless error of an upload", "PUT",
       ScriptedReply{.status = 500, .chunks = {R"({"error":"storage_down")", endless_block}, .repeat = endless},
       "http_500"},
      {"answer of an upload", "PUT", ScriptedReply{.body = R"({"ok":true})" + padding}, too_large},
      {"endless answer of a removal", "DELETE",
       ScriptedReply{.chunks = {R"({"ok":true})", endless_block}, .repeat = endless}, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(c.method, "/api/me/avatar", c.reply);
    const std::string method = c.method;
    if (method == "GET") {
      EXPECT_EQ(get(), fail(c.error));
    } else if (method == "PUT") {
      EXPECT_EQ(run(upload_account_avatar(*t.state, {1, 2})), fail(c.error));
    } else {
      EXPECT_EQ(run(remove_account_avatar(*t.state)), fail(c.error));
    }
  }
  // None of these replies was a 401, so the account stays signed in.
  EXPECT_FALSE(signed_out());
}

// A picture made by cwebp comes back as a data URL that dwebp decodes.
TEST_F(AvatarTest, ARealWebPRoundTrips) {
  // This test needs the cwebp and dwebp command-line tools and skips itself when either is absent.
  if (std::system("command -v cwebp >/dev/null && command -v dwebp >/dev/null") != 0) {
    GTEST_SKIP() << "cwebp and dwebp are missing (the webp package)";
  }
  const auto dir = t.dir.path();
  {
    std::ofstream ppm(dir / "in.ppm", std::ios::binary);
    // A binary PPM header for a 4×4 image with 8-bit channels, followed by 16 pixels of three
    // bytes each.
    ppm << "P6\n4 4\n255\n";
    for (int i = 0; i < 16; ++i) ppm << static_cast<char>(i * 16) << static_cast<char>(255 - i * 16) << '\x40';
  }
  // Lossless encoding lets the decoded pixels be compared with the input byte for byte.
  ASSERT_EQ(std::system(("cwebp -quiet -lossless '" + (dir / "in.ppm").string() + "' -o '" +
                         (dir / "in.webp").string() + "'")
                            .c_str()),
            0);
  std::ifstream in(dir / "in.webp", std::ios::binary);
  const std::string webp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  picture({.body = webp, .content_type = "image/webp"});
  const auto shown = get();
  ASSERT_TRUE(shown.has_value() && shown->has_value());
  const std::string prefix = "data:image/webp;base64,";
  ASSERT_TRUE((*shown)->starts_with(prefix));
  // Only the part after the prefix is base64; decoding it must give back the exact WebP bytes.
  const auto decoded = encoding::base64_decode(std::string_view(**shown).substr(prefix.size()));
  ASSERT_TRUE(decoded.has_value());
  std::ofstream(dir / "out.webp", std::ios::binary) << *decoded;
  EXPECT_EQ(std::system(("dwebp -quiet '" + (dir / "out.webp").string() + "' -ppm -o '" +
                         (dir / "out.ppm").string() + "'")
                            .c_str()),
            0);
  std::ifstream a(dir / "in.ppm", std::ios::binary), b(dir / "out.ppm", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string again((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  // The whole PPM files are compared, so the header as well as the pixels must match.
  EXPECT_EQ(again, original) << "lossless pixels";
}

}  // namespace
}  // namespace dikto::account
