/*
 * Wraps the blocking FocusPreparer call in a lambda run by the runtime's spawn_blocking; the
 * lambda holds the preparer by reference, so it must outlive the awaited task.
 */
#include "processing/focus_preparation.hpp"

namespace dikto::processing {

boost::asio::awaitable<Status> spawn_focus_preparation(async::Runtime& runtime, FocusPreparer& focus,
                                                       std::optional<std::uint64_t> target_window,
                                                       bool restore_focus) {
  auto prepare = [&focus, target_window, restore_focus] {
    return focus.prepare_injection_target(target_window, restore_focus);
  };
  auto outcome = co_await runtime.spawn_blocking(prepare);
  if (!outcome) co_return fail("Focus preparation task failed: ", outcome.error());
  co_return std::move(*outcome);
}

}  // namespace dikto::processing
