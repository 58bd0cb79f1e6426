#pragma once
// The interface sounds ("dictation-started", "dictation-ended",
// "started-in-background"): fire and forget. play_sound resolves the file and
// hands a job to the blocking pool, which reads the file and starts one
// detached thread per sound; that thread plays it on the default output and
// then runs the caller's completion action.
//
// The completion action runs at most once: after the sound has played out, or
// after any failure past play_sound. It is dropped unrun only when play_sound
// itself returns an error.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/audio_output.hpp"

namespace dikto::platform {
class WindowHost;
}

namespace dikto::audio::playback {

// Runs on the playback thread (or the blocking pool); may be empty.
using OnFinished = std::move_only_function<void()>;
using Job = std::move_only_function<void()>;

// What playing a sound needs of the application.
struct SoundHost {
  // A relative path inside the application's resource folder.
  std::function<Result<std::filesystem::path>(std::string_view)> resolve_resource;
  // Hands a job to the pool for blocking work; the job is not awaited.
  std::function<void(Job)> run_blocking;
  // Starts a detached thread running the job; the error when it cannot.
  std::function<Status(Job)> start_thread;
  std::shared_ptr<platform::AudioOutput> output;
};

// The application's host: its resource folder, its runtime's blocking pool and
// plain detached threads.
SoundHost make_sound_host(platform::WindowHost& app, std::shared_ptr<platform::AudioOutput> output);

// Starts a detached std::thread; the error names the cause.
Status start_detached_thread(Job job);

struct PlaybackJob {
  std::filesystem::path path;
  std::string name;
  OnFinished on_finished;
  std::shared_ptr<platform::AudioOutput> output;
  std::function<Status(Job)> start_thread;
};

// Resolves "sounds/<name>.wav" and submits the job. Error (on_finished dropped
// unrun): "Failed to resolve sound path: " + the resolver's error.
Status play_sound(const SoundHost& host, std::string_view name, OnFinished on_finished = nullptr);

// The blocking job: reads the file and starts the playback thread. When the
// thread cannot start, the completion action runs here instead.
void play_sound_file(PlaybackJob job);

// The playback thread's body: open the default output, create a sink, decode,
// play to the end, release the sink and the stream, run on_finished.
void run_playback(platform::AudioOutput& output, const std::vector<std::byte>& bytes, std::string_view name,
                  OnFinished on_finished);

}  // namespace dikto::audio::playback
