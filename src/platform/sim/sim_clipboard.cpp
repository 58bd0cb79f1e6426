/*
 * Keeps one Content value behind a mutex. Every replacement goes through replace_locked, which
 * bumps the change counter, while add_marks edits the current content in place and leaves the
 * counter alone. Each interface operation first consults take_failure_locked for a scripted
 * failure. Only writes made through the interface are logged with a virtual time.
 */
#include "platform/sim/sim_clipboard.hpp"

#include <algorithm>

namespace dikto::platform::sim {

std::optional<std::string> SimClipboard::take_failure_locked(Op op) {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  std::string cause = it->second.first;
  // Each failing call uses up one; the entry goes once the count reaches zero or below, so a count
  // of zero or less still fails one call.
  if (--it->second.second <= 0) failures_.erase(it);
  return cause;
}

void SimClipboard::replace_locked(Content next) {
  content_ = std::move(next);
  ++changes_;
}

Result<std::string> SimClipboard::text() {
  std::lock_guard lock(mu_);
  if (auto cause = take_failure_locked(Op::ReadText)) return fail(*cause);
  if (!content_.text) return fail("the clipboard holds no text");
  return *content_.text;
}

Result<ClipboardImage> SimClipboard::image() {
  std::lock_guard lock(mu_);
  if (auto cause = take_failure_locked(Op::ReadImage)) return fail(*cause);
  if (!content_.image) return fail("the clipboard holds no image");
  return *content_.image;
}

Status SimClipboard::set_text(std::string_view text) {
  std::lock_guard lock(mu_);
  if (auto cause = take_failure_locked(Op::SetText)) return fail(*cause);
  Content next;
  next.text = std::string(text);
  replace_locked(std::move(next));
  // The write is logged with this program's text even when a racing write replaces it right after.
  writes_.push_back({now(), std::string(text)});
  // Each text write consumes one race: race_writes("x", 2) makes the next two writes each end with
  // "x" on the clipboard and add two to the change count.
  if (races_ > 0) {
    --races_;
    Content other;
    other.text = race_text_;
    replace_locked(std::move(other));
  }
  return ok();
}

Status SimClipboard::set_image(const ClipboardImage& image) {
  std::lock_guard lock(mu_);
  if (auto cause = take_failure_locked(Op::SetImage)) return fail(*cause);
  Content next;
  next.image = image;
  replace_locked(std::move(next));
  writes_.push_back({now(), std::nullopt});
  return ok();
}

Result<std::vector<bool>> SimClipboard::add_marks(std::span<const ClipboardMark> marks) {
  std::lock_guard lock(mu_);
  if (auto cause = take_failure_locked(Op::OpenForMarks)) return fail(*cause);
  std::vector<bool> set;
  for (const ClipboardMark& m : marks) {
    const bool failing =
        std::find(failing_marks_.begin(), failing_marks_.end(), m.format) != failing_marks_.end();
    // Marks go onto the current content, so the next replacement drops them; a failing format is
    // skipped and reported as false at its position.
    if (!failing) content_.marks.emplace_back(std::string(m.format), std::vector<std::uint8_t>(m.data.begin(), m.data.end()));
    set.push_back(!failing);
  }
  return set;
}

std::uint64_t SimClipboard::change_count() {
  std::lock_guard lock(mu_);
  return changes_;
}

SimClipboard::Content SimClipboard::content() const {
  std::lock_guard lock(mu_);
  return content_;
}

void SimClipboard::put_text(std::string text) {
  std::lock_guard lock(mu_);
  Content next;
  next.text = std::move(text);
  replace_locked(std::move(next));
}

void SimClipboard::put_image(ClipboardImage image, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  Content next;
  next.image = std::move(image);
  next.text = std::move(text);
  replace_locked(std::move(next));
}

// Files leave text and image empty, so both reads report that there is none.
void SimClipboard::put_files() {
  std::lock_guard lock(mu_);
  Content next;
  next.files = true;
  replace_locked(std::move(next));
}

void SimClipboard::put_nothing() {
  std::lock_guard lock(mu_);
  replace_locked(Content{});
}

void SimClipboard::race_writes(std::string text, int times) {
  std::lock_guard lock(mu_);
  race_text_ = std::move(text);
  races_ = times;
}

void SimClipboard::at(std::uint64_t time_ms, std::function<void(SimClipboard&)> action) {
  if (!time_) return;
  // The action runs without the mutex held, so it can call put_* freely; without a clock at()
  // drops it.
  time_->at(time_ms, [this, action = std::move(action)] { action(*this); });
}

void SimClipboard::fail_next(Op op, std::string cause, int times) {
  std::lock_guard lock(mu_);
  failures_[op] = {std::move(cause), times};
}

void SimClipboard::fail_mark(std::string format) {
  std::lock_guard lock(mu_);
  failing_marks_.push_back(std::move(format));
}

std::vector<SimClipboard::Write> SimClipboard::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace dikto::platform::sim
