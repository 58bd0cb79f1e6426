/*
 * Tests resolve_application's cache of application info in the applications table. A name or path
 * is reduced by application_cache_key to a lower-case file name, and a key already stored is
 * answered from its row without asking the resolver. A stored row whose icon is not a blob or NULL
 * is resolved again and replaced. CountingResolver answers from a map and counts every question
 * per exact spelling, so tests can check which lookups happened. The fixture opens a database in a
 * temporary config folder with a fixed clock, so last_resolved_at is predictable.
 */
#include <gtest/gtest.h>

#include <map>

#include "history/applications.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

using testing::exec;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

// Answers from a table and counts every question.
class CountingResolver final : public AppResolver {
 public:
  // Answers keyed by the exact string passed in; any other spelling is a miss and yields nullopt.
  std::map<std::string, AppInfo> known;
  // Counts every question per exact spelling, misses included, so a test can check which fallbacks
  // were tried.
  std::map<std::string, int> asked;

  std::optional<AppInfo> resolve_app_info(std::string_view name_or_path) override {
    ++asked[std::string(name_or_path)];
    auto it = known.find(std::string(name_or_path));
    if (it == known.end()) return std::nullopt;
    return it->second;
  }
  // Sums the counts over all spellings, which is the number of times the resolver was asked
  // anything.
  int total() const {
    int n = 0;
    for (const auto& [k, v] : asked) n += v;
    return n;
  }
};

class ApplicationsCache : public ::testing::Test {
 protected:
  TempConfigDir dir;
  // Members are built in declaration order, so the temporary config folder exists before open_ok
  // opens the database in it.
  db::Connection conn = open_ok();
  CountingResolver resolver;
  // Fixed instant that appears as last_resolved_at in the stored rows.
  time::FixedClock clock{time::Instant{1717236000, 0}};

  // Records a failed lookup as a non-fatal failure and returns an empty ResolvedApp, so the test
  // keeps running and its later checks still report.
  ResolvedApp resolve(std::string_view name, std::optional<std::string_view> path = std::nullopt) {
    auto r = resolve_application(conn, name, path, resolver, clock);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : ResolvedApp{};
  }
};

// The first lookup resolves through the path. Case differences and other folders reduce to the
// same key, so the resolver is asked only once.
TEST_F(ApplicationsCache, EachKeyIsResolvedOnceWhateverTheSpellingOfTheName) {
  const std::string path = R"(C:\Program Files\Slack\slack.exe)";
  resolver.known[path] = {"slack.exe", "Slack", Bytes{0x89, 'P', 'N', 'G'}};

  ResolvedApp first = resolve("Slack.EXE", path);
  EXPECT_EQ(first, (ResolvedApp{"Slack", Bytes{0x89, 'P', 'N', 'G'}}));
  // These calls pass no path, so each one can only be answered by the cached row under key
  // slack.exe.
  for (std::string_view same : {"slack.exe", "SLACK.exe", "C:/other/place/slack.exe", R"(D:\x\SLACK.EXE)"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(resolve(same), first);
  }
  EXPECT_EQ(resolver.total(), 1);
  // The row stores the resolver's process_name rather than the spelling passed in, and the clock's
  // instant in RFC 3339 form with +00:00.
  EXPECT_EQ(scalar(conn, "SELECT process_name || ' ' || display_name || ' ' || hex(icon_png) || ' ' || "
                         "last_resolved_at FROM applications"),
            "slack.exe Slack 89504E47 2024-06-01T10:00:00+00:00");

  // Another key is another resolution.
  resolve("code.exe");
  EXPECT_EQ(resolver.total(), 2);
}

// Lookups fall back in order: the path, then the key made from the name, then a display name built
// from the key with no icon.
TEST_F(ApplicationsCache, MissFallsBackFromThePathToTheKeyToTheNameAlone) {
  resolver.known["word.exe"] = {"word.exe", "Microsoft Word", std::nullopt};

  // The path gives nothing: the key is asked next.
  EXPECT_EQ(resolve("WINWORD\\word.exe", "C:/gone/word.exe"), (ResolvedApp{"Microsoft Word", std::nullopt}));
  // The backslashed name reduces to the key word.exe, which is the second question asked.
  EXPECT_EQ(resolver.asked["C:/gone/word.exe"], 1);
  EXPECT_EQ(resolver.asked["word.exe"], 1);

  // Nothing resolves: the display name comes from the key, without an icon.
  EXPECT_EQ(resolve("my_tool-v2.exe"), (ResolvedApp{"My Tool V2", std::nullopt}));
  // The fallback result is stored too, with a NULL icon column.
  EXPECT_EQ(scalar(conn, "SELECT display_name || ' ' || typeof(icon_png) FROM applications "
                         "WHERE process_name = 'my_tool-v2.exe'"),
            "My Tool V2 null");
}

// A stored row with a NULL or blob icon is returned as stored, whatever its last_resolved_at
// holds; a text icon forces a new resolution.
TEST_F(ApplicationsCache, StoredRowsAreReturnedAsTheyAreUnlessUnreadable) {
  // A backfilled row (SQLite's date form, no icon) is never re-resolved.
  exec(conn, "INSERT INTO applications VALUES ('notepad.exe', 'notepad.exe', NULL, datetime('now'))");
  // The name is lower-cased to the key before it is matched against the stored process_name.
  EXPECT_EQ(resolve("NOTEPAD.EXE"), (ResolvedApp{"notepad.exe", std::nullopt}));
  // An empty BLOB icon stays an (empty) icon.
  exec(conn, "INSERT INTO applications VALUES ('empty.exe', 'Empty', x'', 'x')");
  EXPECT_EQ(resolve("empty.exe"), (ResolvedApp{"Empty", Bytes{}}));
  // Neither stored row reached the resolver.
  EXPECT_EQ(resolver.total(), 0);

  // An icon stored as text cannot be read: the row is resolved again and replaced.
  exec(conn, "INSERT INTO applications VALUES ('paint.exe', 'Old', 'not png', 'x')");
  resolver.known["paint.exe"] = {"paint.exe", "Paint", Bytes{1, 2}};
  EXPECT_EQ(resolve("paint.exe"), (ResolvedApp{"Paint", Bytes{1, 2}}));
  EXPECT_EQ(resolver.total(), 1);
  EXPECT_EQ(scalar(conn, "SELECT typeof(icon_png) FROM applications WHERE process_name = 'paint.exe'"), "blob");
}

// A trigger aborts every insert, so the cache write fails and the RAISE message becomes the
// lookup's error.
TEST_F(ApplicationsCache, OnlyAFailedCacheWriteFailsTheLookup) {
  exec(conn, "CREATE TRIGGER no_apps BEFORE INSERT ON applications BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto r = resolve_application(conn, "x.exe", std::nullopt, resolver, clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "disk says no");
}

// A trailing .exe is dropped in all-lower or all-upper case but kept in mixed case. Runs of
// underscores and hyphens split words, surrounding spaces are trimmed, and each word is
// capitalised, with ß turning into SS.
TEST(AppInfo, DisplayNameFromExe) {
  const std::pair<const char*, const char*> cases[] = {
      {"my_tool.exe", "My Tool"},
      {"  chrome.EXE ", "Chrome"},
      {"visual--studio__code", "Visual Studio Code"},
      {"app.Exe", "App.Exe"},
      {"ärger-ßtudio.exe", "Ärger SStudio"},
      {"", ""},
      {".exe", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(display_name_from_exe(in), want);
  }
}

// The key is the last path component after / or \, with trailing separators ignored, lower-cased
// including non-ASCII letters. A bare root or a trailing .. is kept whole, only lower-cased.
TEST(AppInfo, PathFileNameAndCacheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"slack.exe", "slack.exe"},
      {R"(C:\Apps\Slack.EXE)", "slack.exe"},
      {"/usr/bin/Code", "code"},
      {"dir/sub/", "sub"},
      {R"(C:\)", R"(c:\)"},
      {"a/..", "a/.."},
      {"ÉDITEUR.EXE", "éditeur.exe"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(application_cache_key(in), want);
  }
  // The name-only resolver uses the key as process_name and display_name_from_exe for the display
  // name; blank input yields nothing.
  auto info = name_only_app_resolver().resolve_app_info(R"(C:\Tools\My_Tool.exe)");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->process_name, "my_tool.exe");
  EXPECT_EQ(info->display_name, "My Tool");
  EXPECT_FALSE(name_only_app_resolver().resolve_app_info("  "));
}

}  // namespace
}  // namespace dikto::history
