// The save dialog through the desktop portal: a file chooser written with
// python3-dbus on a private session bus receives the request and answers it.

#include "platform/linux/portal_file_dialogs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/private_bus.hpp"

namespace dikto::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using dikto::testing::PrivateBus;

// The suggested file name, filter name and extension of the save dialog; the request checks below
// expect them as current_name and a filter of the single pattern *.md.
const SaveDialogRequest kRequest{"dikto-history-20260301-101500.md", "Markdown", "md"};

struct AnswerCase {
  const char* name;
  std::vector<std::string> portal_args;  // RESPONSE [URI...]
  std::optional<fs::path> chosen;
};
// Lets gtest print each parameter by its case name.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PortalAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PortalAnswer, OnlyAChosenLocalFileGivesAPath) {
  PrivateBus bus;
  // Skipped, with the reason given, where no private session bus can be started.
  if (auto why = bus.start()) GTEST_SKIP() << *why;
  // The fake portal gets the bus address, the folder where it writes its ready and request.json
  // files, and then the scripted answer: a response code and any URIs.
  std::vector<std::string> args = {DIKTO_SOURCE_DIR "/tests/platform/file_chooser_portal.py", bus.address(),
                                   bus.dir().string()};
  args.insert(args.end(), GetParam().portal_args.begin(), GetParam().portal_args.end());
  bus.spawn_python(args, "portal");
  // The dialog must not be asked before the fake portal is on the bus, which the ready file
  // signals.
  ASSERT_TRUE(dikto::testing::file_appears(bus.dir() / "ready")) << "the fake portal did not start";

  PortalFileDialogs dialogs(bus.address());
  auto answer = dialogs.save_file(kRequest);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, GetParam().chosen);

  // The fake portal records what it was asked; a save dialog sends an empty parent and title.
  const auto request = nlohmann::json::parse(std::ifstream(bus.dir() / "request.json"));
  EXPECT_EQ(request["method"], "SaveFile");
  EXPECT_EQ(request["parent"], "");
  EXPECT_EQ(request["title"], "");
  EXPECT_EQ(request["options"]["current_name"], "dikto-history-20260301-101500.md");
  EXPECT_EQ(request["options"]["filters"], nlohmann::json::parse(R"([["Markdown", [[0, "*.md"]]]])"));
}

// A response of 0 with exactly one file URI gives its percent-decoded path; a cancel (1), a
// non-file address, two files or a signal from another connection give no path, and none of them
// is an error.
INSTANTIATE_TEST_SUITE_P(
    Answers, PortalAnswer,
    ::testing::Values(AnswerCase{"chosen", {"0", "file:///tmp/My%20Notes/export.md"}, "/tmp/My Notes/export.md"},
                      AnswerCase{"cancelled", {"1"}, std::nullopt},
                      AnswerCase{"web_address", {"0", "http://example.com/export.md"}, std::nullopt},
                      AnswerCase{"two_files", {"0", "file:///tmp/a.md", "file:///tmp/b.md"}, std::nullopt},
                      // A signal on the request's path from another connection is not the answer.
                      AnswerCase{"impostor", {"impostor"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The open dialog asks the same portal with its title, one file and every
// filter in order; "*" stands for any file.
TEST(PortalFileDialogs, TheOpenDialogAsksForOneFileWithItsFilters) {
  const OpenDialogRequest request{"Select an application executable",
                                  {{"Executables", {"exe", "AppImage"}}, {"All files", {"*"}}}};
  // Each pass gets its own bus and fake portal, one answering with a file and one cancelling.
  for (const bool chosen : {true, false}) {
    PrivateBus bus;
    if (auto why = bus.start()) GTEST_SKIP() << *why;
    std::vector<std::string> args = {DIKTO_SOURCE_DIR "/tests/platform/file_chooser_portal.py", bus.address(),
                                     bus.dir().string()};
    if (chosen) {
      args.insert(args.end(), {"0", "file:///opt/My%20Tools/run.AppImage"});
    } else {
      args.push_back("1");
    }
    bus.spawn_python(args, "portal");
    ASSERT_TRUE(dikto::testing::file_appears(bus.dir() / "ready")) << "the fake portal did not start";

    auto answer = PortalFileDialogs(bus.address()).open_file(request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, chosen ? std::optional<fs::path>("/opt/My Tools/run.AppImage") : std::nullopt);
    const auto sent = nlohmann::json::parse(std::ifstream(bus.dir() / "request.json"));
    EXPECT_EQ(sent["method"], "OpenFile");
    EXPECT_EQ(sent["parent"], "");
    EXPECT_EQ(sent["title"], "Select an application executable");
    // Each extension becomes its own pattern under its filter's name, and only one file may be
    // chosen.
    EXPECT_EQ(sent["options"]["multiple"], false);
    EXPECT_EQ(sent["options"]["filters"],
              nlohmann::json::parse(R"([["Executables", [[0, "*.exe"], [0, "*.AppImage"]]], ["All files", [[0, "*"]]]])"));
  }
}

TEST(PortalFileDialogs, WithoutAPortalTheDialogFails) {
  PrivateBus bus;
  if (auto why = bus.start()) GTEST_SKIP() << *why;
  // Nothing serves the portal on this bus, so the request cannot even be sent.
  PortalFileDialogs dialogs(bus.address());
  auto answer = dialogs.save_file(kRequest);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("The file chooser could not be opened: ")) << answer.error();
}

TEST(PortalFileDialogs, APortalThatEndsBeforeAnsweringFailsTheDialog) {
  PrivateBus bus;
  if (auto why = bus.start()) GTEST_SKIP() << *why;
  // Never answers: the response is a signal it is killed before sending.
  const pid_t portal = bus.spawn_python(
      {DIKTO_SOURCE_DIR "/tests/platform/file_chooser_portal.py", bus.address(), bus.dir().string(), "never"},
      "portal");
  ASSERT_TRUE(dikto::testing::file_appears(bus.dir() / "ready"));
  // The portal is stopped as soon as its request arrives, so the dialog is left waiting on an
  // answer that never comes and must fail rather than hang.
  std::thread killer([&] {
    if (dikto::testing::file_appears(bus.dir() / "request.json")) bus.stop(portal);
  });
  PortalFileDialogs dialogs(bus.address());
  auto answer = dialogs.save_file(kRequest);
  killer.join();
  EXPECT_FALSE(answer.has_value());
}

TEST(PortalFileDialogs, AnswersAreReadAsLocalPaths) {
  struct Case {
    std::uint32_t response;
    std::vector<std::string> uris;
    std::optional<fs::path> path;
  };
  // Only the first two rows give a path, the second decoding UTF-8 escapes and %25 to a percent
  // sign; the rest fail on a response other than 0, no URI, a host name, a URI that is only a
  // host, an escaped NUL, a non-hex escape and an escape cut short.
  const Case cases[] = {
      {0, {"file:///home/ana/export.json"}, "/home/ana/export.json"},
      {0, {"file:///home/ana/R%C3%A9sum%C3%A9%25.json"}, "/home/ana/Résumé%.json"},
      {2, {"file:///home/ana/export.json"}, std::nullopt},
      {0, {}, std::nullopt},
      {0, {"file://server/share/export.json"}, std::nullopt},
      {0, {"file://export.json"}, std::nullopt},
      {0, {"file:///home/ana/%00.json"}, std::nullopt},
      {0, {"file:///home/ana/%zz.json"}, std::nullopt},
      {0, {"file:///home/ana/%2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_of_portal_answer(c.response, c.uris), c.path) << (c.uris.empty() ? "" : c.uris[0]);
  }
}

}  // namespace
}  // namespace dikto::platform::linux_backend
