/*
 * Forwards each polish-capture session to the diagnostics writer with the configuration folder
 * fixed at construction, so callers of the state's sink never pass a folder.
 */
#include "app/polish_capture_sink.hpp"

#include "diagnostics/polish_capture.hpp"

namespace dikto::app {
namespace {

class FolderPolishCapture final : public state::PolishCaptureSink {
 public:
  explicit FolderPolishCapture(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}
  // Passes the session and the stored folder straight through and returns the writer's status
  // unchanged.
  Status write_llm_polish_session(const state::PolishCaptureSession& session) override {
    return diagnostics::write_llm_polish_session(config_dir_, session);
  }

 private:
  std::filesystem::path config_dir_;
};

}  // namespace

std::shared_ptr<state::PolishCaptureSink> make_polish_capture_sink(std::filesystem::path config_dir) {
  return std::make_shared<FolderPolishCapture>(std::move(config_dir));
}

}  // namespace dikto::app
