// Signed updates: the manifest read against the running version, the file
// downloaded with its chunks, minisign signatures (made by the minisign tool)
// checked, and the Linux installer replacing a program that then runs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "platform/linux/linux_updates.hpp"
#include "platform/sim/sim_updates.hpp"
#include "platform/updater.hpp"
#include "support/fake_http_server.hpp"
#include "support/minisign_signer.hpp"

namespace dikto::platform {
namespace {

using dikto::testing::MinisignSigner;
using test::FakeHttpServer;
using test::ScriptedReply;

// Builds a manifest with a single linux-x86_64 entry. The doubled braces are fmt escapes for
// literal braces.
std::string manifest(std::string_view version, const std::string& url, const std::string& signature) {
  return fmt::format(R"({{"version":"{}","notes":"Faster start.","pub_date":"2026-01-02T03:04:05Z",)"
                     R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                     version, url, signature);
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in this fixture needs real minisign signatures, so all of them are skipped when
    // the signer could not be made.
    if (!signer.made()) GTEST_SKIP() << "minisign is not installed";
  }
  // Every Updater claims to be running 1.0.0 and shares the one installer, so installs add up
  // across calls within a test.
  Updater updater(std::string key) { return Updater({std::move(key), "1.0.0"}, installer); }
  // The release "1.1.0" of `bytes` with this signature.
  Update release(std::string signature) {
    // Serves the payload as the file and a 1.1.0 manifest that points to it. Later tests may
    // register /dikto again to serve something else.
    server.on("GET", "/dikto", ScriptedReply{.body = payload});
    server.on("GET", "/latest.json", ScriptedReply{.body = manifest("1.1.0", server.url("/dikto"), signature)});
    auto found = updater(signer.public_key_base64()).check(server.url("/latest.json"));
    // check returns an expected holding an optional: the outer level is success, and the inner
    // level tells whether a newer release was found.
    EXPECT_TRUE(found && *found);
    // When nothing was found, an empty Update is returned after the EXPECT above has already
    // failed the test.
    return found && *found ? **found : Update{};
  }

  MinisignSigner signer;
  FakeHttpServer server;
  std::shared_ptr<SimInstaller> installer = std::make_shared<SimInstaller>();
  std::string payload = "#!/bin/sh\necho new\n";
};

TEST_F(UpdaterTest, TheManifestNamesAnUpdateOnlyWhenItsVersionIsNewer) {
  const auto check = [&](std::string_view version) {
    // check accepts an empty key and this made-up signature, so no signature is verified at this
    // stage.
    server.on("GET", "/latest.json", ScriptedReply{.body = manifest(version, server.url("/f"), "c2ln")});
    return updater("").check(server.url("/latest.json"));
  };
  auto newer = check("1.0.1");
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "1.0.1");
  EXPECT_EQ((*newer)->notes, "Faster start.");
  EXPECT_EQ((*newer)->url, server.url("/f"));
  EXPECT_EQ(server.last_request().header("Accept"), "application/json");
  EXPECT_EQ(server.last_request().header("User-Agent"), "dikto-updater/1.0.0");
  // Equal, older and pre-release versions of 1.0.0 all give a successful result with no update.
  for (std::string_view same_or_older : {"1.0.0", "1.0.0-rc.1", "0.9.9"}) {
    auto none = check(same_or_older);
    ASSERT_TRUE(none.has_value()) << same_or_older;
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }

  server.on("GET", "/latest.json", ScriptedReply{.body = R"({"version":"2.0.0","platforms":{"windows-x86_64":{}}})"});
  // A manifest without this machine's target is an error that names the missing target.
  EXPECT_EQ(updater("").check(server.url("/latest.json")).error(), (UpdaterError{"TargetNotFound", "linux-x86_64"}));
  server.on("GET", "/latest.json", ScriptedReply{.status = 404});
  EXPECT_EQ(updater("").check(server.url("/latest.json")).error().diagnostic(),
            R"(Network("Could not fetch a valid release JSON from the remote: 404 Not Found"))");
  // Plain http only on this machine.
  EXPECT_EQ(updater("").check("http://releases.example/latest.json").error().kind, "InsecureTransport");
}

TEST_F(UpdaterTest, ASignedFileReachesTheInstallerWithItsChunks) {
  for (const bool legacy : {false, true}) {
    // Each signature kind is tried in turn: the default one, and the legacy one when the flag is
    // set.
    const Update update = release(*signer.sign_base64(payload, legacy));
    std::size_t received = 0;
    bool finished = false;
    auto installed = updater(signer.public_key_base64())
                         .download_and_install(update, [&](std::size_t n, std::optional<std::uint64_t> total) {
                           received += n;
                           // The total comes from the response and equals the payload size, and
                           // the chunk sizes must add up to it.
                           EXPECT_EQ(total, payload.size());
                         }, [&] { finished = true; });
    ASSERT_TRUE(installed.has_value()) << installed.error().diagnostic() << (legacy ? " legacy" : " prehashed");
    EXPECT_EQ(received, payload.size());
    EXPECT_TRUE(finished);
    EXPECT_EQ(server.last_request().header("Accept"), "application/octet-stream");
  }
  // One install for each signature kind.
  EXPECT_EQ(installer->installed(), (std::vector<std::string>{payload, payload}));
}

TEST_F(UpdaterTest, AnythingButTheTrustedKeysIntactSignatureIsRefused) {
  const std::string good = *signer.sign(payload);
  MinisignSigner other;
  std::string flipped_file = payload;
  // Flips the lowest bit of the fourth byte of the file that gets served.
  flipped_file[3] ^= 1;
  // The trusted comment edited after signing.
  std::string edited = good;
  // 18 is the length of "\ntrusted comment: ", so the "x" goes in at the start of the comment
  // text.
  edited.insert(edited.find("\ntrusted comment: ") + 18, "x");

  struct Case {
    std::string name, key, signature, served;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"flipped byte", signer.public_key_base64(), good, flipped_file, "the signature does not match the file"},
      {"another key", other.public_key_base64(), good, payload, "not with the trusted key"},
      {"edited comment", signer.public_key_base64(), edited, payload, "trusted comment does not match"},
      {"keyless build", "", good, payload, "no public key is configured"},
  };
  for (const Case& c : cases) {
    // The raw signature text is base64-encoded here, because the manifest carries signatures in
    // base64.
    const Update update = release(encoding::base64_encode(c.signature));
    // Replaces the file that release registered, so the flipped file can be served under the same
    // URL.
    server.on("GET", "/dikto", ScriptedReply{.body = c.served});
    auto installed = updater(c.key).download_and_install(update, {});
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error().kind, "Signature") << c.name;
    EXPECT_NE(installed.error().message.find(c.expected), std::string::npos) << c.name << ": " << installed.error().message;
  }
  // None of the refused signatures led to an install.
  EXPECT_TRUE(installer->installed().empty());
}

TEST_F(UpdaterTest, ARefusedDownloadIsANetworkErrorWithoutChunks) {
  const Update update = release(*signer.sign_base64(payload));
  server.on("GET", "/dikto", ScriptedReply{.status = 404, .body = "gone"});
  int chunks = 0;
  // The chunk callback must never run when the server refuses the download.
  auto installed = updater(signer.public_key_base64()).download_and_install(update, [&](auto, auto) { ++chunks; });
  EXPECT_EQ(installed.error().diagnostic(), R"(Network("Download request failed with status: 404 Not Found"))");
  EXPECT_EQ(chunks, 0);
}

// A download that stalls, or grows past the largest update, ends with a
// network error: nothing reaches the installer and the finish callback is
// not called.
TEST_F(UpdaterTest, AStalledOrOversizedDownloadEndsAndInstallsNothing) {
  const Update update = release(*signer.sign_base64(payload));
  // The largest repeat count, so the reply never ends on its own.
  const std::size_t endless = std::numeric_limits<std::size_t>::max();
  // The limit is set to the payload size below, so the message names that number.
  const std::string too_large = "Download refused: the update is larger than " + std::to_string(payload.size()) +
                                " bytes";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string error;  // empty: installed
  };
  // "just fits" comes last, so the empty-installer check in each failing case still holds. The
  // limit is inclusive: exactly payload.size() bytes are accepted.
  const Case cases[] = {
      {"stalled", ScriptedReply{.chunks = {"#!/bin"}, .hold_open = true},
       "Request to " + server.url("/dikto") + " timed out: nothing received for 300 ms"},
      {"endless", ScriptedReply{.chunks = {std::string(4096, 'x')}, .repeat = endless}, too_large},
      {"announced larger", ScriptedReply{.chunks = {payload + "x"}, .content_length = payload.size() + 1}, too_large},
      {"just fits", ScriptedReply{.chunks = {payload}}, ""},
  };
  UpdaterConfig config{signer.public_key_base64(), "1.0.0"};
  config.stall_timeout = std::chrono::milliseconds(300);
  config.max_download_bytes = payload.size();
  const Updater bounded(config, installer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/dikto", c.reply);
    bool finished = false;
    auto installed = bounded.download_and_install(update, {}, [&] { finished = true; });
    // The successful case is checked by the final count below.
    if (c.error.empty()) {
      ASSERT_TRUE(installed.has_value()) << installed.error().diagnostic();
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, "Network");
    EXPECT_EQ(installed.error().message, c.error);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(installer->installed().empty());
  }
  // Exactly one install, from the case that fit.
  EXPECT_EQ(installer->installed(), std::vector<std::string>{payload});
}

// The manifest and the file are fetched over https only: a redirect to plain
// http elsewhere is not followed.
TEST_F(UpdaterTest, RedirectsToPlainHttpAreNotFollowed) {
  // The same server, reached over plain http at an address other than the one the request went to.
  const std::string away = "http://0.0.0.0:" + std::to_string(server.port());
  server.on("GET", "/moved.json", ScriptedReply{.status = 302, .headers = {{"Location", away + "/latest.json"}}});
  server.on("GET", "/latest.json", ScriptedReply{.body = manifest("1.1.0", server.url("/f"), "c2ln")});
  auto found = updater("").check(server.url("/moved.json"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, "Network");
  EXPECT_EQ(found.error().message,
            "Request to " + server.url("/moved.json") + " was redirected to plain http (" + away + "): not followed");

  const Update update = release(*signer.sign_base64(payload));
  server.on("GET", "/dikto", ScriptedReply{.status = 302, .headers = {{"Location", away + "/file"}}});
  server.on("GET", "/file", ScriptedReply{.body = payload});
  // The file redirect is refused the same way, and nothing is installed.
  auto installed = updater(signer.public_key_base64()).download_and_install(update, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().kind, "Network");
  EXPECT_TRUE(installer->installed().empty());
}

// An endless manifest is read no further than the largest manifest.
TEST_F(UpdaterTest, AnEndlessManifestIsRefused) {
  server.on("GET", "/latest.json",
            ScriptedReply{.chunks = {R"({"version":"1.1.0","notes":")", std::string(4096, 'n')},
                          .repeat = std::numeric_limits<std::size_t>::max()});
  auto found = updater("").check(server.url("/latest.json"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().diagnostic(), R"(Manifest("the release manifest is larger than 1 MiB"))");
}

TEST(UpdaterProgress, ContentLengthFollowsItsRule) {
  // Digits with an optional leading '+' are accepted.
  EXPECT_EQ(parse_content_length("1000"), 1000u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  // Spaces, a minus sign, exponents, hex, and one past the 64-bit maximum are all refused.
  for (std::string_view bad : {"", "+", "-1", " 7", "7 ", "1e3", "18446744073709551616", "0x10"}) {
    EXPECT_FALSE(parse_content_length(bad).has_value()) << bad;
  }
  // The diagnostic writes Kind("message") and escapes the quote, the backslash and the newline.
  EXPECT_EQ((UpdaterError{"Network", "a \"b\"\\\n"}).diagnostic(), R"(Network("a \"b\"\\\n"))");
}

TEST(LinuxInstaller, ReplacesTheProgramWhichThenRuns) {
  testing::TempDir dir;
  const auto program = dir.path() / "dikto";
  // A copy of /bin/true stands as the program, and install replaces it with a shell script.
  std::filesystem::copy_file("/bin/true", program);
  linux_backend::ExecutableInstaller installer(program);
  ASSERT_TRUE(installer.install("#!/bin/sh\necho replaced > \"$0.out\"\n").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The replacement is executable, and its temporary twin "dikto.update" has been removed.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dikto.update"));
  // Running the new program writes "replaced" to program.out through $0. That proves the new
  // content runs from the program's path.
  ASSERT_EQ(test_audio::run({program.string()}), 0);
  std::ifstream out(program.string() + ".out");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "replaced");

  // A folder that cannot hold the twin: the program stays.
  linux_backend::ExecutableInstaller nowhere(program / "under-a-file");
  EXPECT_FALSE(nowhere.install("x").has_value());
}

}  // namespace
}  // namespace dikto::platform
