// The order of the application and open-window pick lists.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/list_order.hpp"
#include "support/audio_tools.hpp"

namespace dikto::commands::system {
namespace {

struct App {
  std::string display_name;
  int found = 0;  // position in the scan, to see stability
};

// not_foreground defaults to true, so a window written as just a title is a background window and
// {title, false} marks the foreground one.
struct OpenWindow {
  std::string title;
  bool not_foreground = true;
};

// Minimal element type for sort_apps_by_name; sorted_names builds each App from its name alone, so
// found stays 0 and only display_name is compared.
std::vector<std::string> sorted_names(std::vector<std::string> names) {
  std::vector<App> apps;
  for (auto& n : names) apps.push_back({std::move(n)});
  sort_apps_by_name(apps);
  std::vector<std::string> out;
  for (auto& a : apps) out.push_back(a.display_name);
  return out;
}

// Names that differ only in case keep their scan order (the first two cases are the same names
// swapped), a prefix sorts before its extension, and accented letters such as É land after z
// because the lower-case forms are compared as UTF-8 bytes.
TEST(ListOrder, ApplicationsByNameCaseInsensitivelyAndStably) {
  using Names = std::vector<std::string>;
  const struct {
    Names found;
    Names sorted;
  } cases[] = {
      {{"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}},
      {{"beta", "alpha", "Alpha"}, {"alpha", "Alpha", "beta"}},
      {{"Notepad", "Note"}, {"Note", "Notepad"}},
      {{"Éclair", "Zebra", "apple"}, {"apple", "Zebra", "Éclair"}},
      {{"ÉCLAIR", "éclair", "Eclair"}, {"Eclair", "ÉCLAIR", "éclair"}},
      {{"ΣΟΦΟΣ", "σοφος"}, {"ΣΟΦΟΣ", "σοφος"}},  // final sigma: both lower-case to σοφος
      {{}, {}},
      {{"Only"}, {"Only"}},
  };
  // The empty and one-element cases check that the sort neither fails on nor reorders trivial
  // input.
  for (const auto& c : cases) EXPECT_EQ(sorted_names(c.found), c.sorted);
}

TEST(ListOrder, TheForegroundWindowComesFirst) {
  using Windows = std::vector<OpenWindow>;
  const auto titles = [](Windows windows) {
    sort_open_windows(windows);
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.title);
    return out;
  };
  using Titles = std::vector<std::string>;
  // The foreground window moves to the front; the rest follow by title, case-insensitively.
  EXPECT_EQ(titles({{"alpha"}, {"zulu", false}, {"Mike"}}), (Titles{"zulu", "alpha", "Mike"}));
  // "b" and "B" tie when case is ignored and keep their given order after "a".
  EXPECT_EQ(titles({{"b"}, {"B"}, {"a"}}), (Titles{"a", "b", "B"}));
  EXPECT_EQ(titles({}), Titles{});
  EXPECT_EQ(titles({{"solo", false}}), Titles{"solo"});
}

// Random names, including letters whose lower-case form is longer than
// themselves, against Python's sorted(names, key=lambda s: s.lower().encode()).
TEST(ListOrder, GeneratedListsSortAsPythonSortsThem) {
  // The expected order comes from Python, so without python3 there is nothing to compare against.
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> pieces = {"a", "B", "z", "Z", "é", "É", "ß", "İ", "i", "Σ", "σ", "ς", "Ä",
                                           "ä", "Ω", "1", " ", "-", "_", "Note", "note", "pad", "ǅ", "ﬃ"};
  // A fixed seed makes every run generate the same twenty lists.
  std::mt19937 rng(20260114);
  constexpr int kLists = 20;
  std::vector<std::vector<std::string>> lists(kLists);
  test_audio::TempDir dir;
  const auto input = dir.path() / "names.txt";
  const auto output = dir.path() / "sorted.txt";
  {
    // One name per line, lists separated by an empty line.
    std::ofstream out(input, std::ios::binary);
    for (auto& names : lists) {
      for (int i = 0; i < 60; ++i) {
        std::string name;
        // Each name joins one to five random pieces, so no name is ever empty and an empty line
        // can safely end a list.
        const int parts = 1 + static_cast<int>(rng() % 5);
        for (int p = 0; p < parts; ++p) name += pieces[rng() % pieces.size()];
        names.push_back(name);
        out << name << '\n';
      }
      // The extra newline leaves an empty line after each list; the file therefore ends in "\n\n",
      // and the script's [:-1] drops the empty piece that follows the last separator.
      out << '\n';
    }
  }
  // sorted() is stable and its key compares the UTF-8 bytes of each lower-cased name, the order
  // sort_apps_by_name must reproduce.
  const std::string script =
      "import sys\n"
      "lists=open(sys.argv[1],encoding='utf-8').read().split('\\n\\n')[:-1]\n"
      "out=['\\n'.join(sorted(l.split('\\n'), key=lambda s: s.lower().encode())) for l in lists]\n"
      "open(sys.argv[2],'w',encoding='utf-8').write('\\n\\n'.join(out)+'\\n\\n')\n";
  ASSERT_EQ(test_audio::run({"python3", "-c", script, input.string(), output.string()}), 0);
  std::ifstream in(output, std::ios::binary);
  for (int l = 0; l < kLists; ++l) {
    std::vector<std::string> expected;
    // Reads one list's lines up to the empty line that the script writes after every list,
    // including the last.
    for (std::string line; std::getline(in, line) && !line.empty();) expected.push_back(line);
    EXPECT_EQ(sorted_names(lists[l]), expected) << "list " << l;
  }
}

}  // namespace
}  // namespace dikto::commands::system
