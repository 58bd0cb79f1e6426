#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "sync/crypto.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync::crypto {
namespace {

constexpr std::string_view kSecret = "acct-secret-Ω-0123456789";
constexpr std::string_view kStamp = "2025-01-02T03:04:05+00:00";

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// A result in one printable line.
std::string shown(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error(); }

std::string sealed(std::string_view plaintext = R"({"groq":"gsk-1"})", std::string_view secret = kSecret) {
  auto envelope = seal_provider_keys(secret, kStamp, plaintext);
  EXPECT_TRUE(envelope.has_value()) << envelope.error();
  return envelope.value_or("");
}

// The envelope with one member's value replaced.
std::string with_member(const std::string& envelope, const std::string& key, nlohmann::json value) {
  auto object = nlohmann::ordered_json::parse(envelope);
  object[key] = std::move(value);
  return object.dump();
}

// The envelope with the decoded bytes of a base64 member changed.
std::string with_bytes(const std::string& envelope, const std::string& key,
                       const std::function<void(std::string&)>& change) {
  auto bytes = encoding::base64_decode(nlohmann::json::parse(envelope)[key].get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  change(*bytes);
  return with_member(envelope, key, encoding::base64_encode(*bytes));
}

TEST(ProviderKeysEnvelope, HkdfMatchesTheRfc5869Vectors) {
  struct Row {
    std::string ikm, salt, info;
    std::size_t length;
    std::string okm;
  };
  std::string ikm2, salt2, info2;
  for (int i = 0; i < 80; ++i) {
    ikm2 += static_cast<char>(i);
    salt2 += static_cast<char>(0x60 + i);
    info2 += static_cast<char>(0xb0 + i);
  }
  const std::vector<Row> rows{
      {std::string(22, '\x0b'), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {ikm2, salt2, info2, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Row& row : rows) {
    auto okm = hkdf_sha256(row.ikm, row.salt, row.info, row.length);
    ASSERT_TRUE(okm.has_value()) << okm.error();
    EXPECT_EQ(hex(*okm), row.okm);
  }
}

TEST(ProviderKeysEnvelope, KeyDerivationMatchesTheOpensslTool) {
  const auto run = testing::run_program({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                                         "key:" + std::string(kSecret), "-kdfopt", "salt:qorvex-hkdf-pep", "-kdfopt",
                                         "info:provider-keys-v1", "HKDF"});
  if (run.status != 0) GTEST_SKIP() << "the openssl tool is not available: " << run.err;
  std::string tool;
  for (char c : run.out)
    if (std::isxdigit(static_cast<unsigned char>(c))) tool += static_cast<char>(std::tolower(c));
  auto ours = hkdf_sha256(kSecret, kKeySalt, kKeyInfo, 32);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(hex(*ours), tool);
}

TEST(ProviderKeysEnvelope, SealsFreshlyAndOpensAgain) {
  const std::string plaintext = R"({"groq":"gsk-1","openai":"sk-2"})";
  const std::string a = sealed(plaintext);
  const std::string b = sealed(plaintext);
  EXPECT_NE(a, b);
  const auto pa = nlohmann::ordered_json::parse(a);
  const auto pb = nlohmann::ordered_json::parse(b);
  EXPECT_EQ(pa.dump(), fmt::format(R"({{"v":1,"updated_at":"{}","nonce":{},"ciphertext":{}}})", kStamp,
                                   pa["nonce"].dump(), pa["ciphertext"].dump()))
      << "compact, members in order";
  EXPECT_EQ(a, pa.dump());
  EXPECT_NE(pa["nonce"], pb["nonce"]);
  EXPECT_NE(pa["ciphertext"], pb["ciphertext"]);
  const std::string nonce = pa["nonce"];
  EXPECT_EQ(nonce.size(), 16U);
  EXPECT_EQ(nonce.find('='), std::string::npos);
  EXPECT_EQ(encoding::base64_decode(pa["ciphertext"].get<std::string>())->size(), plaintext.size() + kTagBytes);
  EXPECT_EQ(open_provider_keys(kSecret, a), plaintext);
  EXPECT_EQ(open_provider_keys(kSecret, b), plaintext);
  EXPECT_EQ(open_provider_keys(kSecret, sealed("{}")), "{}");
  EXPECT_EQ(parse_envelope(a), std::string(kStamp));
  // An extra member is ignored by both readers.
  const std::string extra = with_member(a, "kid", "k1");
  EXPECT_EQ(open_provider_keys(kSecret, extra), plaintext);
  EXPECT_EQ(parse_envelope(extra), std::string(kStamp));
}

TEST(ProviderKeysEnvelope, OpeningFailsInTheOrderOfItsSteps) {
  const std::string good = sealed();
  auto flip_first = [](std::string& bytes) { bytes.front() = static_cast<char>(bytes.front() ^ 0x01); };
  auto flip_last = [](std::string& bytes) { bytes.back() = static_cast<char>(bytes.back() ^ 0x80); };
  auto flip_middle = [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x10; };
  struct Row {
    const char* name;
    std::string envelope;
    std::string secret;
    std::string expected;
  };
  const std::string secret(kSecret);
  const std::vector<Row> rows{
      {"flipped nonce byte", with_bytes(good, "nonce", flip_first), secret, "decrypt_failed"},
      {"flipped ciphertext byte", with_bytes(good, "ciphertext", flip_first), secret, "decrypt_failed"},
      {"flipped tag byte", with_bytes(good, "ciphertext", flip_last), secret, "decrypt_failed"},
      {"flipped middle byte", with_bytes(good, "ciphertext", flip_middle), secret, "decrypt_failed"},
      {"ciphertext of 15 bytes", with_member(good, "ciphertext", encoding::base64_encode(std::string(15, 'x'))), secret,
       "decrypt_failed"},
      {"another secret", good, "another-secret", "decrypt_failed"},
      {"no secret", good, "", "decrypt_failed"},
      {"11-byte nonce", with_member(good, "nonce", encoding::base64_encode(std::string(11, 'n'))), secret,
       "decrypt_failed"},
      {"13-byte nonce", with_member(good, "nonce", encoding::base64_encode(std::string(13, 'n'))), secret,
       "decrypt_failed"},
      {"version 2 with a bad nonce", with_member(with_member(good, "v", 2), "nonce", "!!"), secret,
       "unsupported_keys_envelope"},
      {"version 2 that would open", with_member(good, "v", 2), secret, "unsupported_keys_envelope"},
      {"nonce with bad padding", with_member(good, "nonce", "Zg="), secret,
       encoding::base64_decode("Zg=").error()},
      {"nonce with unused bits set", with_member(good, "nonce", "Zh=="), secret,
       encoding::base64_decode("Zh==").error()},
      {"ciphertext not base64", with_member(good, "ciphertext", "a b"), secret,
       encoding::base64_decode("a b").error()},
      {"version negative", with_member(good, "v", -1), secret, "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"not json", "{", secret, "EOF while parsing an object at line 1 column 1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shown(open_provider_keys(row.secret, row.envelope)), "error: " + row.expected) << row.name;
  }
  EXPECT_EQ(parse_envelope(rows[9].envelope), std::string(kStamp)) << "the time reads whatever the version";

  const std::string no_time = nlohmann::ordered_json{{"v", 1}, {"nonce", "AAAAAAAAAAAAAAAA"}, {"ciphertext", ""}}.dump();
  const std::string missing = "error: missing field `updated_at` at line 1 column 50";
  EXPECT_EQ(shown(open_provider_keys(kSecret, no_time)), missing);
  EXPECT_EQ(shown(parse_envelope(no_time)), missing);

  // Plaintext that is not UTF-8.
  EXPECT_EQ(shown(open_provider_keys(kSecret, sealed("{\"k\":\"\xff\"}"))), "error: Invalid UTF-8 at byte offset 6");
  EXPECT_EQ(shown(seal_provider_keys("", kStamp, "{}")), "error: empty_sync_secret");
}

// The same envelopes as an independent implementation (Python's
// cryptography) makes and opens them.
TEST(ProviderKeysEnvelope, AnotherImplementationOpensOursAndWeOpenItsOwn) {
  if (auto missing = testing::python_missing("cryptography.hazmat.primitives.ciphers.aead")) GTEST_SKIP() << *missing;
  const std::string script = R"(
import base64, json, os, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
secret = os.fsencode(sys.argv[1])
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b"qorvex-hkdf-pep", info=b"provider-keys-v1").derive(secret)
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    if path.endswith(".envelope"):
        env = json.loads(data, object_pairs_hook=lambda p: p)
        assert [k for k, _ in env] == ["v", "updated_at", "nonce", "ciphertext"], env
        env = dict(env)
        assert env["v"] == 1
        nonce = base64.b64decode(env["nonce"], validate=True)
        plain = AESGCM(key).decrypt(nonce, base64.b64decode(env["ciphertext"], validate=True), None)
        open(path + ".opened", "wb").write(plain)
    else:
        nonce = os.urandom(12)
        sealed = AESGCM(key).encrypt(nonce, data, None)
        env = {"v": 1, "updated_at": "2025-06-07T08:09:10.5+00:00", "nonce": base64.b64encode(nonce).decode(),
               "ciphertext": base64.b64encode(sealed).decode(), "alg": "ignored"}
        open(path + ".sealed", "w").write(json.dumps(env, indent=1))
)";
  const std::vector<std::pair<std::string, std::string>> maps{
      {"empty", "{}"},
      {"unicode", R"({"grøq":"ключ-🔑","openai":"sk-ü\"\\"})"},
      {"large", R"({"openai":")" + std::string(64 * 1024, 'k') + R"("})"},
  };
  testing::TempDir dir;
  std::vector<std::string> args{std::string(kSecret)};
  for (const auto& [name, map] : maps) {
    testing::write_file(dir.path() / (name + ".envelope"), sealed(map));
    testing::write_file(dir.path() / (name + ".plain"), map);
    args.push_back((dir.path() / (name + ".envelope")).string());
    args.push_back((dir.path() / (name + ".plain")).string());
  }
  const auto run = testing::run_python(script, args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [name, map] : maps) {
    EXPECT_EQ(testing::read_file(dir.path() / (name + ".envelope.opened")), map) << name;
    const std::string theirs = testing::read_file(dir.path() / (name + ".plain.sealed"));
    EXPECT_EQ(open_provider_keys(kSecret, theirs), map) << name;
    EXPECT_EQ(parse_envelope(theirs), std::string("2025-06-07T08:09:10.5+00:00"));
    EXPECT_EQ(shown(open_provider_keys("another-secret", theirs)), "error: decrypt_failed") << name;
  }
}

}  // namespace
}  // namespace dikto::sync::crypto
