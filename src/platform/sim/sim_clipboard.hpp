#pragma once
// A simulated clipboard that tests drive. Calls through the Clipboard
// interface are this program's; the put_* calls and the actions scheduled with
// at() are another program's. Every operation can be scripted to fail.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/waits.hpp"
#include "platform/clipboard.hpp"

namespace dikto::platform::sim {

class SimClipboard final : public Clipboard {
 public:
  // time: the virtual clock that stamps writes and runs at(); may be null.
  explicit SimClipboard(async::VirtualTime* time = nullptr) : time_(time) {}

  Result<std::string> text() override;
  Result<ClipboardImage> image() override;
  Status set_text(std::string_view text) override;
  Status set_image(const ClipboardImage& image) override;
  Result<std::vector<bool>> add_marks(std::span<const ClipboardMark> marks) override;
  std::uint64_t change_count() override;

  struct Content {
    std::optional<std::string> text;
    std::optional<ClipboardImage> image;
    bool files = false;  // content of a kind this program cannot read back
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> marks;  // in the order added
  };
  Content content() const;

  // Another program replaces the content.
  void put_text(std::string text);
  void put_image(ClipboardImage image, std::optional<std::string> text = std::nullopt);
  void put_files();
  void put_nothing();
  // Another program writes text right after each of this program's next
  // `times` text writes, before this program can read its write back.
  void race_writes(std::string text, int times = 1);
  // Another program acts once the virtual clock reaches time_ms.
  void at(std::uint64_t time_ms, std::function<void(SimClipboard&)> action);

  // Scripted failures: the next `times` calls of the operation fail with the
  // cause.
  enum class Op { ReadText, ReadImage, SetText, SetImage, OpenForMarks };
  void fail_next(Op op, std::string cause, int times = 1);
  // Setting this mark fails (every time).
  void fail_mark(std::string format);

  // The writes made through the interface, with their virtual times.
  struct Write {
    std::uint64_t at_ms = 0;
    std::optional<std::string> text;  // none for an image
  };
  std::vector<Write> writes() const;

 private:
  std::optional<std::string> take_failure_locked(Op op);
  std::uint64_t now() const { return time_ ? time_->now_ms() : 0; }
  void replace_locked(Content next);

  async::VirtualTime* time_;
  mutable std::mutex mu_;
  Content content_;
  std::uint64_t changes_ = 0;
  std::map<Op, std::pair<std::string, int>> failures_;
  std::vector<std::string> failing_marks_;
  std::vector<Write> writes_;
  std::string race_text_;
  int races_ = 0;
};

}  // namespace dikto::platform::sim
