#include "modes/active_mode.hpp"

#include <gtest/gtest.h>

namespace dikto::modes {
namespace {

config::DictationMode mode(std::string id) {
  config::DictationMode m;
  m.id = std::move(id);
  m.name = "mode " + m.id;
  return m;
}

TEST(ResolveActiveMode, TheActiveIdThenDefaultThenTheBuiltInBase) {
  struct Row {
    std::vector<std::string> ids;
    std::string active;
    std::string expected_id;
    bool from_the_list;  // else a freshly built built-in mode
  };
  const Row rows[] = {
      {{"default", "email"}, "email", "email", true},
      {{"email", "default"}, "gone", "default", true},   // a stale id falls back to "default"
      {{"email", "default"}, "EMAIL", "default", true},  // ids match byte for byte
      {{"email"}, "gone", "default", false},
      {{}, "default", "default", false},
  };
  for (const Row& r : rows) {
    config::AppConfig c;
    for (const auto& id : r.ids) c.modes.push_back(mode(id));
    c.active_mode_id = r.active;
    const config::DictationMode active = resolve_active_mode(c);
    EXPECT_EQ(active.id, r.expected_id) << r.active;
    EXPECT_EQ(active.name == "mode " + r.expected_id, r.from_the_list) << r.active;
    EXPECT_EQ(active.is_builtin, !r.from_the_list) << r.active;
    EXPECT_EQ(c.active_mode_id, r.active);  // the settings are not changed
  }
}

}  // namespace
}  // namespace dikto::modes
