// The application's context as start-up builds it: on its own thread with an
// 8 MiB stack, its failures ending the start with status 101, and what the
// framework and the plugins take from it.

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <new>

#include "app/run.hpp"
#include "app/sim_app.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "platform/sim/sim_updates.hpp"
#include "support/temp_dir.hpp"

namespace dikto::app {
namespace {

using testing::SimApp;

TEST(AppContext, IsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[16] = {};
  auto context = build_app_context_on_large_stack([&]() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    pthread_getname_np(pthread_self(), name, sizeof name);
    return build_app_context();
  });
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_GE(stack, std::size_t{8} << 20);
  EXPECT_STREQ(name, "create-context");
  EXPECT_EQ(context->config.identifier, "com.dikto.voice");
  EXPECT_EQ(context->config.windows.size(), 2u);
}

// A failure of the build, an allocation failure too, ends the start through
// main's fatal path: one line on the error stream and status 101.
TEST(AppContext, AFailedBuildEndsTheStartWithStatus101) {
  struct Case {
    const char* what;
    std::function<Result<platform::AppContext>()> build;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"an error", [] { return Result<platform::AppContext>(fail("a built-in value failed to parse: x")); },
       "failed to build the generated context: a built-in value failed to parse: x\n"},
      {"allocation", []() -> Result<platform::AppContext> { throw std::bad_alloc(); },
       "failed to build the generated context: memory allocation failed\n"},
  };
  for (const Case& c : cases) {
    auto context = build_app_context_on_large_stack(c.build);
    ASSERT_FALSE(context.has_value()) << c.what;
    ::testing::internal::CaptureStderr();
    const int status = fatal(context.error());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
    EXPECT_EQ(status, 101) << c.what;
  }
}

TEST(AppContext, SingleInstanceFolderIsNamedByTheIdentifier) {
  dikto::testing::TempDir runtime("runtime");
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto folder =
      platform::linux_backend::UnixSingleInstance::default_folder(build_app_context().value().config.identifier);
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(folder, runtime.path() / "com.dikto.voice");
}

// The framework makes both windows from their records; the deep-link
// plugin registers the scheme of its entry; the updater trusts its entry's key.
TEST(AppContext, WindowsAndPluginsComeFromTheContext) {
  SimApp sim;
  sim.services.installer = std::make_shared<platform::SimInstaller>();
  auto context = build_app_context().value();
  context.config.plugins.insert_or_assign("updater", R"({"pubkey": "the key"})");
  auto built = app_builder(sim.services).build(std::move(context), sim.services.host);
  ASSERT_TRUE(built.has_value()) << built.error();
  sim.app = std::move(*built);
  ASSERT_EQ(sim.app->start(), Status(ok()));
  const auto main = sim.app->window(platform::kMainWindow);
  const auto overlay = sim.app->window(platform::kOverlayWindow);
  ASSERT_TRUE(main && overlay);
  // The set-up shows "main" (a plain start); the overlay waits for a dictation.
  EXPECT_FALSE(overlay->is_visible());
  EXPECT_EQ(main->min_size(), (platform::LogicalSize{1075, 725}));
  EXPECT_TRUE(main->is_centered());
  EXPECT_TRUE(main->is_focusable());
  EXPECT_FALSE(overlay->is_focusable());
  EXPECT_EQ(sim.deep_links->registered(), std::vector<std::string>{"dikto"});
  const auto updater = sim.app->try_state<platform::Updater>();
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->public_key(), "the key");
}

TEST(AppContext, AnUnreadablePluginEntryFailsTheBuild) {
  SimApp sim;
  auto context = build_app_context().value();
  context.config.plugins.insert_or_assign("updater", R"({"windows": {"installMode": "loud"}})");
  auto built = app_builder(sim.services).build(std::move(context), sim.services.host);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(),
            "failed to initialise plugin updater: Invalid settings of the plugin updater: unknown install mode "
            "\"loud\", expected one of basicUi, quiet, passive");
}

}  // namespace
}  // namespace dikto::app
