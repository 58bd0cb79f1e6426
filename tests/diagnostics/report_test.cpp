/*
 * Checks the diagnostic report: how build_report and report_markdown lay out sections, how
 * write_report_file names and stores files, that every text passes through redaction, and that the
 * JSON reply keeps its key order. report() builds one fixed report from two test rows, a summary,
 * system() and a fixed clock, and kLines supplies a redacted log excerpt. The Markdown and JSON
 * are also read by outside tools through shell_output: cmark with a Python step for the headings
 * and code blocks, and python3 for the JSON keys.
 */
#include "diagnostics/report.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "diagnostics/polish_capture.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;

// 2026-03-01T21:30:00Z: 23:30 at UTC+2.
constexpr time::Instant kEvening{1772400600, 0};

using testing::read_all;
using testing::shell_output;

// cmark's reading of a Markdown file: each heading as "h<level> <text>", each
// code block as "code <its text as JSON>", in document order.
std::string cmark_outline(const fs::path& file) {
  // `command -v` prints nothing when cmark is not on PATH, so the outline becomes the fixed text
  // "cmark missing" instead of tool output.
  if (shell_output("command -v cmark").empty()) return "cmark missing";
  // cmark's XML output is walked in document order. Heading text nodes are joined, and code block
  // text is printed as JSON, so its newlines appear as \n on one line.
  return shell_output("cmark --to xml " + file.string() +
             " | python3 -c 'import sys,json,xml.etree.ElementTree as E\n"
             "ns=\"{http://commonmark.org/xml/1.0}\"\n"
             "for e in E.parse(sys.stdin).getroot().iter():\n"
             "  if e.tag==ns+\"heading\": print(\"h\"+e.get(\"level\"), \"\".join(t.text for t in e.iter(ns+\"text\")))\n"
             "  if e.tag==ns+\"code_block\": print(\"code\", json.dumps(e.text))'");
}

// Fixed system facts, so report text can be compared in full; the microphone labels are used
// exactly as given.
DiagnosticSystemInfo system() {
  DiagnosticSystemInfo s;
  s.os_name = "linux";
  s.os_version = "6.1.0";
  s.architecture = "x86_64";
  s.dikto_config_path = "~/.dikto/config.json";
  s.dikto_config_exists = true;
  s.app_version = "1.0.0-beta.5";
  s.exe_path = "~/bin/dikto";
  s.pid = 42;
  s.detected_microphones = {"Mic A (default)", "Mic B [device_1]"};
  return s;
}

DiagnosticReport report() {
  // The clock's offset is 3600 s, and the report timestamp is rendered with +01:00.
  const time::FixedClock clock({1741940813, 0}, 3600, "Europe/Paris");  // 2025-03-14T09:26:53+01:00
  // Row fields in order: test name, status, duration in ms, details, errors, recommendations.
  return build_report({{"Key capture", "pass", 1003, "events=2", {}, {}},
                       {"Hook install probe", "fail", 7, "code=42", {"install failed"}, {"Run as admin", "Retry"}}},
                      "All done.", system(), clock);
}

// Each log line is shown as [HH:MM:SS] in its own offset. 1741940700 s plus 3600 s gives 09:25:00,
// and the 5 ns of the second line are dropped.
const std::vector<app_log::ParsedLogLine> kLines = {{"INFO", "started", {1741940700, 0}, 3600},
                                                    {"WARN", "mail [email redacted]", {1741940701, 5}, 3600}};

TEST(DiagnosticReport, TheMarkdownHasItsSectionsInOrder) {
  const DiagnosticReport r = report();
  EXPECT_EQ(r.timestamp, "2025-03-14T09:26:53+01:00") << "a whole second has no fraction";
  EXPECT_EQ(report_markdown(r, kLines),
            "# Dikto diagnostic report\n\n"
            "**Generated:** 2025-03-14T09:26:53+01:00\n\n"
            "## System\n\n"
            "- **App version:** 1.0.0-beta.5\n"
            "- **Process:** pid 42 (~/bin/dikto)\n"
            "- **OS:** linux\n"
            "- **Version:** 6.1.0\n"
            "- **Arch:** x86_64\n"
            "- **Config:** ~/.dikto/config.json (exists: true)\n"
            "- **Audio device setting:** system default\n"
            "- **Detected microphones:** Mic A (default); Mic B [device_1]\n"
            "\n## Tests\n\n"
            "### Key capture\n- **Status:** pass\n- **Duration:** 1003 ms\n- **Details:** events=2\n\n"
            "### Hook install probe\n- **Status:** fail\n- **Duration:** 7 ms\n- **Details:** code=42\n"
            "- **Errors:**\n  - install failed\n- **Recommendations:**\n  - Run as admin\n  - Retry\n\n"
            "## Log excerpt\n\n```\n"
            "[09:25:00] [INFO] started\n"
            "[09:25:01] [WARN] mail [email redacted]\n"
            "```\n\n"
            "## Summary\n\nAll done.\n");

  // Without test rows, microphones or log lines, the placeholders appear. A desktop with an empty
  // session still prints "GNOME / ", and a set audio device replaces "system default".
  DiagnosticReport bare = r;
  bare.tests.clear();
  bare.system_info.desktop_environment = "GNOME";
  bare.system_info.audio_device_config = "USB Mic";
  bare.system_info.detected_microphones.clear();
  const std::string md = report_markdown(bare, {});
  EXPECT_NE(md.find("- **Arch:** x86_64\n- **Desktop / session:** GNOME / \n"), std::string::npos);
  EXPECT_NE(md.find("- **Audio device setting:** USB Mic\n- **Detected microphones:** none\n"), std::string::npos);
  // With no log lines, the Log excerpt section is left out entirely, so Summary follows Tests
  // directly.
  EXPECT_NE(md.find("## Tests\n\n_No structured test rows were attached._\n\n## Summary\n\n"), std::string::npos);
}

// File names come from the clock's local time, 23:30:00 at UTC+2, not from the report's own
// timestamp. Three writes in the same second get -2 and -3 suffixes instead of replacing the first
// file. The diagnostics folder is private to the owner (0700) and each file too (0600).
TEST(DiagnosticReport, FilesAreNamedInLocalTimeAndNeverReplaced) {
  dikto::testing::TempDir dir("report");
  const time::FixedClock clock(kEvening, 2 * 3600, "Etc/GMT-2");
  const DiagnosticReport r = report();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto path = write_report_file(dir.path(), r, kLines, clock);
    ASSERT_TRUE(path.has_value()) << path.error();
    names.push_back(path->filename().string());
    EXPECT_EQ(read_all(*path), report_markdown(r, kLines));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"dikto-diagnostics-2026-03-01-233000.md",
                                             "dikto-diagnostics-2026-03-01-233000-2.md",
                                             "dikto-diagnostics-2026-03-01-233000-3.md"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "diagnostics").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "diagnostics" / names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // cmark reads the headings in order and the excerpt as one code block.
  EXPECT_EQ(cmark_outline(dir.path() / "diagnostics" / names[0]),
            "h1 Dikto diagnostic report\nh2 System\nh2 Tests\nh3 Key capture\nh3 Hook install probe\n"
            "h2 Log excerpt\ncode \"[09:25:00] [INFO] started\\n[09:25:01] [WARN] mail [email redacted]\\n\"\n"
            "h2 Summary\n");
  // Creating the capture folder also writes its README, whose heading outline is checked next.
  ASSERT_TRUE(ensure_llm_polish_capture_dir(dir.path()).has_value());
  EXPECT_EQ(cmark_outline(dir.path() / "diagnostics" / "llm-polish" / "README.md"),
            "h1 Dikto LLM polish capture\nh2 When a row is written\nh2 Pipeline (four text fields)\n"
            "h2 Field glossary\nh2 Using rows for prompt evals\nh2 Files\n");

  // An existing file given as the base folder makes creating "diagnostics" under it fail, and the
  // OS message is returned as the error.
  const auto blocked = write_report_file(dir.path() / "diagnostics" / names[0], r, kLines, clock);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Failed to create diagnostics dir: Not a directory");
}

TEST(DiagnosticReport, EveryTextIsRedacted) {
  // Installs a secret for this test only; it is emptied right after rendering, since the set is
  // shared by the whole process.
  log::set_secrets({"sk-report-secret-1"});
  DiagnosticReport r = report();
  r.tests[0].details = "typed sk-report-secret-1";
  r.tests[1].errors = {"key sk-report-secret-1"};
  r.summary = "ana@example.com";
  // Details, errors, summary and log lines all carry sensitive text, so report_markdown itself
  // must redact each kind.
  const std::string md = report_markdown(r, {{"INFO", "late sk-report-secret-1", {1741940700, 0}, 3600}});
  log::set_secrets({});
  EXPECT_EQ(md.find("sk-report-secret-1"), std::string::npos) << md;
  EXPECT_EQ(md.find("ana@example.com"), std::string::npos) << md;
}

TEST(DiagnosticReport, TheReplyIsCompactInKeyOrder) {
  DiagnosticReport r = report();
  // Keeps one row so the whole tests array can be matched, including empty errors and
  // recommendations written as [].
  r.tests.resize(1);
  const std::string json = serialize_diagnostic_report(r);
  // rfind with position 0 is a starts-with test: the JSON must open with timestamp, then
  // system_info.
  EXPECT_EQ(json.rfind(R"({"timestamp":"2025-03-14T09:26:53+01:00","system_info":{"os_name":"linux",)", 0), 0u) << json;
  EXPECT_NE(json.find(R"(,"tests":[{"test_name":"Key capture","status":"pass","duration_ms":1003,)"
                      R"("details":"events=2","errors":[],"recommendations":[]}],"summary":"All done."})"),
            std::string::npos)
      << json;
  dikto::testing::TempDir dir("report");
  std::ofstream(dir.path() / "r.json") << json;
  // Python's json.load keeps file order, so the printed key list shows both that the reply is
  // valid JSON and that its top-level keys come in this order.
  EXPECT_EQ(shell_output("python3 -c 'import json,sys; print(list(json.load(open(sys.argv[1]))))' " +
                (dir.path() / "r.json").string()),
            "['timestamp', 'system_info', 'tests', 'summary']\n");
}

}  // namespace
}  // namespace dikto::diagnostics
