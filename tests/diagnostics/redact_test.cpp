/*
 * Checks how app_log redacts log text and how it formats and parses log lines. The expected
 * strings show what each rule matches and what it leaves alone: dictation blocks, emails, title
 * fields, transcript and selected-text sections, known secrets and the home folder. Home-folder
 * hiding reads USERPROFILE and HOME, which each test sets through an EnvGuard, so results don't
 * depend on the machine. Known secrets are process-wide state installed with log::set_secrets, so
 * a test that sets them empties them again before it ends. The log-line tests format an instant,
 * then read the line back with log_line_regex.
 */
#include "diagnostics/redact.hpp"

#include <gtest/gtest.h>

#include "config/secrets.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/app_log.hpp"
#include "env_guard.hpp"

namespace dikto::diagnostics::app_log {
namespace {

using testing::EnvGuard;

// One row of the table below: a label for SCOPED_TRACE, the text given to redact and the exact
// text expected back.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// A Windows profile folder with a non-ASCII name, so the home filter is
// deterministic whatever HOME the test runs with.
constexpr const char* kProfile = R"(C:\Users\Zoë)";

// A dictation block is removed before the email rule runs, so an address inside it is never seen.
// A block without an end marker runs to the end of the text. Block markers must match exactly in
// case.
TEST(Redact, RulesInOrderOverUnicodeText) {
  EnvGuard env;
  env.set("USERPROFILE", kProfile);
  // The email local part takes only ASCII, so "jü" stays outside the match. A one-letter top
  // domain is not an email. Only double-quoted titles are hidden. A transcript heading matches in
  // any case and is rewritten as "Transcript:", but only when a single line feed is followed by a
  // non-empty line. A selected-text heading matches under Unicode case folding (ſ folds to s) and
  // is replaced, colon included, through the closing """ or end reference marker. Without that
  // closing marker, it stays.
  const std::vector<Case> cases = {
      {"no match", "Grüße aus 東京 — nothing to hide ✓", "Grüße aus 東京 — nothing to hide ✓"},
      {"email in a sentence", "Mail zoë: jane.doe+tag@example.co.uk — danke ✓", "Mail zoë: [email redacted] — danke ✓"},
      {"one-letter top domain", "user@host.c stays", "user@host.c stays"},
      {"ASCII letters only", "jürgen@example.com", "jü[email redacted]"},
      {"title field", R"(focus title="Résumé – Word" pid=4)", R"(focus title="[redacted]" pid=4)"},
      {"empty title", R"(title="")", R"(title="[redacted]")"},
      {"single-quoted title", "title='Ünïcode'", "title='Ünïcode'"},
      {"open dictation block", "Start <<<DIKTO_DICTATION>>>héllo\nwörld", "Start [dictation redacted]"},
      {"two dictation blocks",
       "a <<<DIKTO_DICTATION>>>x<<<END_DIKTO_DICTATION>>> mitte ü <<<DIKTO_DICTATION>>>y\n<<<END_DIKTO_DICTATION>>> z",
       "a [dictation redacted] mitte ü [dictation redacted] z"},
      {"email inside a block goes with it", "<<<DIKTO_DICTATION>>>to a@b.com<<<END_DIKTO_DICTATION>>>!",
       "[dictation redacted]!"},
      {"markers are case-sensitive", "<<<dikto_dictation>>>geheim", "<<<dikto_dictation>>>geheim"},
      {"transcript heading in capitals", "TRANSCRIPT:\nJe suis là\nsecond line", "Transcript:\n[redacted]\nsecond line"},
      {"transcript needs a line feed", "Transcript: inline ü", "Transcript: inline ü"},
      {"transcript with carriage return", "Transcript:\r\nx", "Transcript:\r\nx"},
      {"transcript with an empty line", "Transcript:\n\nx", "Transcript:\n\nx"},
      {"selected text in triple quotes", R"(selected text: """Größe 日本""" more)", "Selected text [redacted] more"},
      {"selected text with reference markers", "SELECTED TEXT vor <<<DIKTO_REF>>>ref ☃\n<<<END_DIKTO_REF>>> nach",
       "Selected text [redacted] nach"},
      {"selected text that never completes", "Selected text without quotes", "Selected text without quotes"},
      {"Unicode case folding", "ſelected text \"\"\"x\"\"\"", "Selected text [redacted]"},
      // Bytes that are not UTF-8 are no obstacle; elsewhere they become U+FFFD.
      {"stray byte in a dictation block",
       "<<<DIKTO_DICTATION>>>my secret \xff words<<<END_DIKTO_DICTATION>>>", "[dictation redacted]"},
      {"stray byte in a title", "title=\"Bank \xff statement\"", R"(title="[redacted]")"},
      {"stray byte in selected text", "Selected text \"\"\"my \xfe secret\"\"\" end", "Selected text [redacted] end"},
      {"stray byte in a transcript", "Transcript:\nmy \xc3 words", "Transcript:\n[redacted]"},
      {"stray bytes elsewhere", "ok \xff\xc3(", "ok \xEF\xBF\xBD\xEF\xBF\xBD("},
      {"home folder, backslashes", R"(open C:\Users\Zoë\Documents\ä.txt)", R"(open ~\Documents\ä.txt)"},
      {"home folder, slashes", "open C:/Users/Zoë/Documents", "open ~/Documents"},
      {"home folder is a plain text match", R"(C:\Users\Zoëlle\x)", R"(~lle\x)"},
      {"home folder in another case", R"(c:\users\zoë\x)", R"(c:\users\zoë\x)"},
  };
  // Each case runs even after an earlier one fails, because EXPECT_EQ does not stop the loop.
  for (const auto& c : cases) {
    // Names the failing case in the gtest output, since many cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact(c.in), c.out);
  }
}

// Home values that would hide too much or nothing are ignored: "/" would match every absolute
// path, and an empty value or a bare drive root is no folder. An empty USERPROFILE is used as it
// stands and does not fall back to HOME. A trailing separator is dropped, so both "/home/ann/x"
// and a bare "/home/ann" become ~-based.
TEST(Redact, HomeFolderThatCannotBeHidden) {
  struct HomeCase {
    const char* name;
    // std::nullopt here means the variable is unset for the case, as in "no home at all".
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::string in;
    std::string out;
  };
  const std::vector<HomeCase> cases = {
      {"root home", std::nullopt, "/", "/usr/bin/x and /tmp", "/usr/bin/x and /tmp"},
      {"empty home", std::nullopt, "", "/home/ann/x", "/home/ann/x"},
      {"no home at all", std::nullopt, std::nullopt, "/home/ann/x", "/home/ann/x"},
      {"empty profile does not fall back", "", "/home/ann", "/home/ann/x", "/home/ann/x"},
      {"drive root", R"(C:\)", std::nullopt, R"(C:\Windows and C:/x)", R"(C:\Windows and C:/x)"},
      {"trailing separator", std::nullopt, "/home/ann/", "/home/ann/x and /home/ann", "~/x and ~"},
      {"HOME when no profile", std::nullopt, "/home/änn", "cd /home/änn/src", "cd ~/src"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    // Both variables are set on every case, nullopt included, so no value from an earlier case or
    // from the machine reaches the result.
    env.set("USERPROFILE", c.userprofile).set("HOME", c.home);
    EXPECT_EQ(redact_home_path(c.in), c.out);
  }
}

// A path under the profile is shown with ~. A path elsewhere is shown as the default %USERPROFILE%
// location. A path elsewhere that already holds a ~ short name comes back unchanged.
TEST(Redact, DisplayConfigPath) {
  EnvGuard env;
  env.set("USERPROFILE", kProfile);
  EXPECT_EQ(display_config_path(R"(C:\Users\Zoë\.dikto\config.json)"), R"(~\.dikto\config.json)");
  EXPECT_EQ(display_config_path(R"(D:\elsewhere\config.json)"), R"(%USERPROFILE%\.dikto\config.json)");
  EXPECT_EQ(display_config_path(R"(D:\PROGRA~1\config.json)"), R"(D:\PROGRA~1\config.json)");
}

// config::secrets_of gathers every key kept in the config: provider keys, the speech-to-text key,
// command keys, the sync secret and the device token. Each is replaced whole, so
// "sk-live-ABCDEF123456" leaves no "123456" tail behind. The shorter prefix secret is still
// redacted where it stands alone. The three-letter value passes through.
TEST(Redact, KnownSecretsNeverPass) {
  EnvGuard env;
  env.set("USERPROFILE", kProfile);
  config::AppConfig c;
  c.provider_keys["openai"] = "sk-live-ABCDEF123456";
  c.provider_keys["groq"] = "gsk_ünï_987654";
  c.stt_config.api_key = "stt-key-000111";
  c.command_config.api_keys["x"] = "cmd-key-222333";
  c.sync_encryption_secret = "sync-secret-444555";
  c.device_token = "device-token-666777";
  auto secrets = config::secrets_of(c);
  secrets.push_back("abc");  // too short to be a secret
  secrets.push_back("sk-live-ABCDEF");  // contained in a longer one
  log::set_secrets(secrets);
  const std::string text =
      "keys sk-live-ABCDEF123456 gsk_ünï_987654 stt-key-000111 cmd-key-222333 sync-secret-444555 "
      "device-token-666777 abc sk-live-ABCDEF";
  const std::string expected =
      "keys [secret redacted] [secret redacted] [secret redacted] [secret redacted] [secret redacted] "
      "[secret redacted] abc [secret redacted]";
  EXPECT_EQ(redact(text), expected);
  // Empties the process-wide set so later tests see no secrets. The next check shows that
  // redaction of secrets depends only on this set.
  log::set_secrets({});
  EXPECT_EQ(redact("sk-live-ABCDEF123456"), "sk-live-ABCDEF123456");
}

// An Instant is whole seconds plus nanoseconds, shown in UTC. The time of day truncates to
// milliseconds, so 7,999,999 ns gives .007. The timestamp keeps 3, 6 or 9 fraction digits as
// needed (.007999999, .000500, .250) and none for a whole second. For -5 s + 0.25 s, the timestamp
// falls on the previous day at 23:59:55.250, while the time of day is held at 00:00:00.000.
TEST(LogLine, TimeOfDayAndTimestamp) {
  const std::vector<std::tuple<time::Instant, std::string, std::string>> cases = {
      {{0, 0}, "00:00:00.000", "1970-01-01T00:00:00+00:00"},
      {{9 * 3600 + 5 * 60 + 3, 7'999'999}, "09:05:03.007", "1970-01-01T09:05:03.007999999+00:00"},
      {{86'399, 999'000'000}, "23:59:59.999", "1970-01-01T23:59:59.999+00:00"},
      {{1'718'000'000 + 86'400, 500'000}, "06:13:20.000", "2024-06-11T06:13:20.000500+00:00"},
      {{-5, 250'000'000}, "00:00:00.000", "1969-12-31T23:59:55.250+00:00"},
  };
  for (const auto& [t, time_of_day, timestamp] : cases) {
    SCOPED_TRACE(time_of_day);
    EXPECT_EQ(format_time_of_day(t), time_of_day);
    EXPECT_EQ(format_record_timestamp(t), timestamp);
  }
}

// Whatever format_log_line writes must be readable by log_line_regex, which captures the time, the
// level name, the target and the message. An empty target or message still matches, and leading
// blanks of the message are not kept.
TEST(LogLine, RoundTripsThroughTheLineExpression) {
  const time::Instant t{9 * 3600 + 5 * 60 + 3, 7'000'000};
  const std::vector<std::tuple<log::Level, std::string, std::string>> cases = {
      {log::Level::Warn, "dikto_voice::sync", "Sync failed: 東京 ✓ ü"},
      {log::Level::Error, "", "no target"},
      {log::Level::Info, "dikto_voice::app_log", ""},
      {log::Level::Debug, "a::b", "  leading blanks are eaten"},
  };
  for (const auto& [level, target, message] : cases) {
    const std::string line = format_log_line(t, level, target, message);
    SCOPED_TRACE(line);
    auto m = log_line_regex().find(line);
    // Stops this case here, since the captures below would dereference an empty match.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->str(1), "09:05:03.007");
    EXPECT_EQ(m->str(2), log::level_name(level));
    EXPECT_EQ(m->str(3), target);
    EXPECT_EQ(m->str(4), std::string(text::trim_start(message)));
  }
  // A one-digit hour is rejected, so only lines in the two-digit form produced above are parsed.
  EXPECT_FALSE(log_line_regex().find("9:05:03.007 INFO [x] y").has_value());
}

}  // namespace
}  // namespace dikto::diagnostics::app_log
