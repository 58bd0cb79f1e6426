/*
 * Tests the LLM polish capture. A PolishCaptureSession becomes one compact JSON line in a fixed
 * key order, with long texts cut at a UTF-8 character start. write_llm_polish_session redacts
 * secrets and appends that line to diagnostics/llm-polish/sessions.jsonl under private modes,
 * writes a README and trims the file to its newest rows within 100 rows and 25 MiB. A golden line
 * is compared byte for byte and read back by python3, and the status and clear functions are
 * checked for what they report and create.
 */
#include "diagnostics/polish_capture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;

using testing::read_all;
using testing::shell_output;

// Only the permission bits; the mask drops the file type bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Python's json reads the line and writes it back compact, in the order it read
// the keys: equal texts mean the keys are in order and every value survives.
std::string python_round_trip(const fs::path& file) {
  // ensure_ascii=False keeps é as UTF-8, and the separators give compact output like the writer's,
  // so the two texts can match exactly.
  const std::string cmd =
      "python3 -c 'import json,sys\n"
      "for l in open(sys.argv[1], encoding=\"utf-8\"):\n"
      "  print(json.dumps(json.loads(l), ensure_ascii=False, separators=(\",\",\":\")))' " +
      file.string();
  return shell_output(cmd);
}

// The sample covers a null llm_ms, a tab in the transcript, é and control byte 0x01 in the
// clipboard, and unset context fields, which serialize as null.
PolishCaptureSession sample() {
  PolishCaptureSession s;
  s.captured_at = "2026-03-01T10:00:00.5+00:00";
  s.dictation_profile = {"email", "Email \"pro\"", true, true, "focused", "Be brief."};
  s.timing = {1200, 300, std::nullopt, 900};
  s.stt = {"groq", "whisper-large-v3", "hello\tthere"};
  s.context.app_name = "Mail";
  s.context.clipboard_text = "é\x01";
  s.llm.provider = "openai";
  s.llm.model = "gpt-4o-mini";
  s.llm.system_prompt = "sys";
  s.llm.user_message = "hello there";
  s.llm.first_response = "Hello there.";
  s.llm.retry = {true, "strict", std::nullopt};
  s.llm.outcome = "retry_success";
  s.llm.text_kept_after_polish = "Hello there.";
  s.text_injected = "Hello there. ";
  return s;
}

// schema_version comes first; quotes, the tab and 0x01 are escaped while é stays raw UTF-8.
// temperature 0.2 and prompt_stack_version "v8" appear though the sample never sets them.
constexpr std::string_view kSampleLine =
    R"({"schema_version":1,"captured_at":"2026-03-01T10:00:00.5+00:00",)"
    R"("dictation_profile":{"id":"email","name":"Email \"pro\"","improve_enabled":true,"context_enabled":true,)"
    R"("app_content_depth":"focused","ai_instructions":"Be brief."},)"
    R"("timing":{"recording_duration_ms":1200,"stt_ms":300,"llm_ms":null,"total_ms":900},)"
    R"("stt":{"provider":"groq","model":"whisper-large-v3","transcript":"hello\tthere"},)"
    R"("context":{"app_name":"Mail","app_text":null,"field_text":null,"selected_text":null,)"
    R"("clipboard_text":"é\u0001","system_info":null},)"
    R"("llm":{"provider":"openai","model":"gpt-4o-mini","temperature":0.2,"prompt_stack_version":"v8",)"
    R"("system_prompt":"sys","user_message":"hello there","first_response":"Hello there.",)"
    R"("retry":{"used":true,"system_prompt":"strict","response":null},"outcome":"retry_success",)"
    R"("text_kept_after_polish":"Hello there."},"text_injected":"Hello there. "})";

TEST(PolishCaptureText, CutsAtACharacterStartAndCountsRemovedBytes) {
  // 32768 bytes is the limit: text of exactly that length is kept whole.
  const std::string exact(32768, 'a');
  EXPECT_EQ(truncate_capture_text(exact), exact);
  // One byte over: the text is cut at 32768 and the marker counts the removed bytes, here 1,
  // though it says chars.
  EXPECT_EQ(truncate_capture_text(exact + "b"), exact + "\n…[truncated 1 chars]");
  // "€" (three bytes) starts at 32767: byte 32768 is inside it.
  const std::string spanning = std::string(32767, 'a') + "€" + "xyz";
  // The cut point 32768 falls inside "€", so it moves back to 32767 and removes 3 + 3 = 6 bytes.
  EXPECT_EQ(truncate_capture_text(spanning), std::string(32767, 'a') + "\n…[truncated 6 chars]");
  const std::string starting = std::string(32768, 'a') + "€";
  // Here "€" starts at 32768, so the cut lands on its start and removes its 3 bytes.
  EXPECT_EQ(truncate_capture_text(starting), std::string(32768, 'a') + "\n…[truncated 3 chars]");
}

TEST(PolishCaptureLine, IsTheGoldenCompactTextReadBackByPython) {
  EXPECT_EQ(serialize_polish_capture_session(sample()), kSampleLine);

  PolishCaptureSession odd = sample();
  // A NaN temperature and a missing first response both serialize as null.
  odd.llm.temperature = std::numeric_limits<double>::quiet_NaN();
  odd.llm.first_response.reset();
  const std::string line = serialize_polish_capture_session(odd);
  EXPECT_NE(line.find(R"("temperature":null,)"), std::string::npos);
  EXPECT_NE(line.find(R"("first_response":null,)"), std::string::npos);

  // The member writers write the key and the object into an open object.
  std::string out;
  // The member writers add their key and object to an open object and write the comma between
  // members.
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  serialize_retry_field_compact(w, {false, std::nullopt, "r"});
  serialize_stt_field_compact(w, {"p", "m", "t"});
  w.end_object();
  EXPECT_EQ(out, R"({"retry":{"used":false,"system_prompt":null,"response":"r"},)"
                 R"("stt":{"provider":"p","model":"m","transcript":"t"}})");

  dikto::testing::TempDir dir("capture");
  std::ofstream(dir.path() / "lines.jsonl", std::ios::binary) << kSampleLine << "\n" << line << "\n";
  // Python must write both lines back unchanged: same key order, every value kept.
  EXPECT_EQ(python_round_trip(dir.path() / "lines.jsonl"), std::string(kSampleLine) + "\n" + line + "\n");
}

struct CaptureFolder : ::testing::Test {
  // Clears the secret list after each test, even a failed one.
  ~CaptureFolder() override { log::set_secrets({}); }
  fs::path folder() const { return dir.path() / "diagnostics" / "llm-polish"; }
  fs::path sessions() const { return folder() / "sessions.jsonl"; }
  dikto::testing::TempDir dir{"capture"};
};

TEST_F(CaptureFolder, RowsArePrivateCutAndFreeOfSecrets) {
  // The status of a folder not yet made lists the three paths, readme_present false and
  // record_count 0.
  EXPECT_EQ(serialize_polish_capture_status(*llm_polish_capture_status(dir.path())),
            R"({"dir_path":")" + folder().string() + R"(","sessions_path":")" + sessions().string() +
                R"(","readme_path":")" + (folder() / "README.md").string() +
                R"(","readme_present":false,"record_count":0})");
  EXPECT_FALSE(fs::exists(dir.path() / "diagnostics")) << "the status creates nothing";

  log::set_secrets({"sk-test-abcdef123", "sync-secret-777"});
  PolishCaptureSession s = sample();
  s.stt.transcript = "my key is sk-test-abcdef123";
  // Redaction runs before the cut: 40000 bytes plus the 17-byte "[secret redacted]" make 40017,
  // and 40017 - 32768 = 7249 removed.
  s.context.clipboard_text = std::string(40000, 'x') + "sync-secret-777";
  ASSERT_TRUE(write_llm_polish_session(dir.path(), s).has_value());

  // Folders get 0700 and files 0600.
  EXPECT_EQ(mode_of(dir.path() / "diagnostics"), 0700u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(sessions()), 0600u);
  EXPECT_EQ(mode_of(folder() / "README.md"), 0600u);
  const std::string written = read_all(sessions());
  EXPECT_EQ(written.find("sk-test-abcdef123"), std::string::npos);
  EXPECT_EQ(written.find("sync-secret-777"), std::string::npos);
  EXPECT_NE(written.find("my key is [secret redacted]"), std::string::npos);
  EXPECT_NE(written.find(R"(\n…[truncated 7249 chars]")"), std::string::npos);
  EXPECT_EQ(written.back(), '\n');

  const std::string readme = read_all(folder() / "README.md");
  // The README states the schema version, the defaults 0.2 and "v8" and the 100-row limit.
  for (const char* part : {"# Dikto LLM polish capture\n", "**Privacy:**", "**Schema version:** 1\n",
                           "## When a row is written", "## Pipeline (four text fields)", "## Field glossary",
                           "## Using rows for prompt evals", "## Files", "(0.2)", "\"v8\"", "at most 100 rows"}) {
    EXPECT_NE(readme.find(part), std::string::npos) << part;
  }
  const auto status = llm_polish_capture_status(dir.path());
  EXPECT_TRUE(status->readme_present);
  EXPECT_EQ(status->record_count, 1u);
}

TEST_F(CaptureFolder, TheFileKeepsItsNewestRowsWithinTheLimits) {
  PolishCaptureSession s = sample();
  ASSERT_TRUE(write_llm_polish_session(dir.path(), s).has_value());
  // Empties the file and fills it with 100 stand-alone rows numbered 0 to 99.
  std::ofstream(sessions(), std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 100; ++i) std::ofstream(sessions(), std::ios::app) << "{\"row " << i << "\":1}\n";
  s.text_injected = "row 100";
  // The 101st row goes over 100, so row 0 is dropped and row 1 now begins the file.
  ASSERT_TRUE(write_llm_polish_session(dir.path(), s).has_value());
  std::string text = read_all(sessions());
  EXPECT_EQ(llm_polish_capture_status(dir.path())->record_count, 100u);
  EXPECT_EQ(text.find(R"("row 0")"), std::string::npos);
  EXPECT_EQ(text.find("{\"row 1\":1}\n"), 0u);
  EXPECT_NE(text.find(R"("text_injected":"row 100"})"), std::string::npos);

  // Blank lines, a carriage return and a line that is not UTF-8 are no rows;
  // a file within the limits is left as it is.
  const std::string row = std::string(R"({"a":1})");
  // The lines are a row ending in \r, spaces, an empty line, invalid UTF-8 and a row: only the two
  // rows count. The extra bytes \r\n, two spaces, \n\n, \xff\xfe\n and the last \n add up to 10,
  // so the length check proves trimming left the file unchanged.
  std::ofstream(sessions(), std::ios::binary) << row << "\r\n  \n\n" << "\xff\xfe\n" << row << "\n";
  EXPECT_EQ(llm_polish_capture_status(dir.path())->record_count, 2u);
  ASSERT_TRUE(trim_llm_polish_sessions(sessions()).has_value());
  EXPECT_EQ(read_all(sessions()).size(), row.size() * 2 + 10);

  // Over 25 MiB: the oldest go, never the last; the rewrite drops the blanks.
  const std::string big = R"({"t":")" + std::string(10 * 1024 * 1024, 'b') + R"("})";
  std::ofstream(sessions(), std::ios::binary) << big << "\n\n" << big << "\n" << big << "\n";
  ASSERT_TRUE(trim_llm_polish_sessions(sessions()).has_value());
  EXPECT_EQ(read_all(sessions()), big + "\n" + big + "\n");
  // One row of 26 MiB is over the limit by itself, but the last row is always kept, so only the
  // big row goes.
  const std::string huge = R"({"t":")" + std::string(26 * 1024 * 1024, 'h') + R"("})";
  std::ofstream(sessions(), std::ios::binary) << big << "\n" << huge << "\n";
  ASSERT_TRUE(trim_llm_polish_sessions(sessions()).has_value());
  EXPECT_EQ(read_all(sessions()), huge + "\n");

  // Trimming a missing file succeeds.
  EXPECT_TRUE(trim_llm_polish_sessions(dir.path() / "missing.jsonl").has_value());
}

TEST_F(CaptureFolder, ClearingEmptiesTheRowsAndKeepsTheReadme) {
  // Clearing a folder that has no rows yet writes the README but creates no sessions file.
  ASSERT_TRUE(clear_llm_polish_captures(dir.path()).has_value()) << "no sessions file yet";
  EXPECT_TRUE(fs::is_regular_file(folder() / "README.md"));
  EXPECT_FALSE(fs::exists(sessions()));

  ASSERT_TRUE(write_llm_polish_session(dir.path(), sample()).has_value());
  fs::remove(folder() / "README.md");
  // Clearing empties sessions.jsonl and writes back the removed README.
  ASSERT_TRUE(clear_llm_polish_captures(dir.path()).has_value());
  EXPECT_EQ(read_all(sessions()), "");
  EXPECT_TRUE(fs::is_regular_file(folder() / "README.md"));

  // A file where the folder should be: writing a row fails and says why.
  fs::remove_all(dir.path() / "diagnostics");
  // A regular file named diagnostics makes creating the capture folder fail, and the error says
  // so.
  std::ofstream(dir.path() / "diagnostics") << "x";
  const Status failed = write_llm_polish_session(dir.path(), sample());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("Failed to create directory"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace dikto::diagnostics
