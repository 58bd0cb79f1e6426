#pragma once
// The order of the application and window pick lists. Names compare case
// insensitively: both are fully lower-cased (every character, not only
// ASCII) and compared byte by byte as UTF-8, a shorter text first when one is
// the start of the other. The lower-case forms are made inside each
// comparison and kept nowhere. Both sorts are stable: equal entries keep the
// order in which the list was built.

#include <algorithm>
#include <string_view>
#include <vector>

namespace dikto::commands::system {

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int compare_names(std::string_view a, std::string_view b);

// Ascending by `display_name`.
template <class App>
void sort_apps_by_name(std::vector<App>& apps) {
  std::stable_sort(apps.begin(), apps.end(),
                   [](const App& a, const App& b) { return compare_names(a.display_name, b.display_name) < 0; });
}

// The foreground window (`not_foreground` false) first, then ascending by `title`.
template <class Window>
void sort_open_windows(std::vector<Window>& windows) {
  std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
    if (a.not_foreground != b.not_foreground) return !a.not_foreground;
    return compare_names(a.title, b.title) < 0;
  });
}

}  // namespace dikto::commands::system
