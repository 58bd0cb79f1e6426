/*
 * Plays short interface sounds without blocking the caller. play_sound resolves the path and
 * queues play_sound_file on the runtime's blocking pool. That job reads the whole file and hands
 * run_playback to a detached thread, which opens the default output, decodes the sound and plays
 * it to the end. The completion action travels inside the job, and finish runs it after a read
 * failure, a thread failure or the end of playback.
 */
#include "audio/playback.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "platform/window_host.hpp"

namespace dikto::audio::playback {
namespace {

constexpr std::string_view kTarget = "dikto_voice::audio::playback";

Result<std::vector<std::byte>> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at the end (ios::ate) so tellg gives the size; an open failure reports the errno text.
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::vector<std::byte> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  // A read that stops short of the measured size fails instead of returning a partial buffer.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return fail("the file could not be read to its end");
  }
  return bytes;
}

void finish(OnFinished& on_finished) {
  if (on_finished) on_finished();
}

boost::asio::awaitable<void> run_on_blocking_pool(async::Runtime& runtime, Job job) {
  auto done = co_await runtime.spawn_blocking(std::move(job));
  // A job the pool cannot run is only logged; play_sound has already returned ok by then.
  if (!done) log::error(kTarget, "Sound job did not run: {}", done.error());
}

}  // namespace

Status start_detached_thread(Job job) {
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    // std::thread's constructor throws std::system_error when no thread can be started; that
    // becomes the error here.
    return fail(e.what());
  }
  return ok();
}

SoundHost make_sound_host(platform::WindowHost& app, std::shared_ptr<platform::AudioOutput> output) {
  SoundHost host;
  // Captures app and its runtime by reference, so the host must not outlive the app.
  host.resolve_resource = [&app](std::string_view relative) { return app.resolve_resource(relative); };
  host.run_blocking = [&runtime = app.runtime()](Job job) {
    runtime.spawn(run_on_blocking_pool(runtime, std::move(job)));
  };
  host.start_thread = &start_detached_thread;
  host.output = std::move(output);
  return host;
}

Status play_sound(const SoundHost& host, std::string_view name, OnFinished on_finished) {
  const std::string relative = "sounds/" + std::string(name) + ".wav";
  auto path = host.resolve_resource(relative);
  if (!path) return fail("Failed to resolve sound path: ", path.error());
  // The job holds its own copies of the output pointer and the thread starter, so it does not
  // depend on host once this returns.
  PlaybackJob job{std::move(*path), std::string(name), std::move(on_finished), host.output, host.start_thread};
  host.run_blocking([job = std::move(job)]() mutable { play_sound_file(std::move(job)); });
  return ok();
}

void play_sound_file(PlaybackJob job) {
  auto bytes = read_bytes(job.path);
  if (!bytes) {
    log::error(kTarget, "Failed to read sound file {}: {}", job.path.string(), bytes.error());
    finish(job.on_finished);
    return;
  }
  // The thread owns the bytes and the completion action; when it cannot be
  // created, the closure comes back unrun and the action runs here, so that a
  // caller waiting for the sound (paused media) is not left waiting.
  auto shared = std::make_shared<PlaybackJob>(std::move(job));
  auto data = std::make_shared<std::vector<std::byte>>(std::move(*bytes));
  // The closure shares ownership of the job and the bytes; on_finished is moved out only inside
  // the thread, so it is still in shared if the start fails.
  auto started = shared->start_thread([shared, data] {
    run_playback(*shared->output, *data, shared->name, std::move(shared->on_finished));
  });
  if (!started) {
    log::error(kTarget, "Failed to start playback thread for {}: {}", shared->name, started.error());
    finish(shared->on_finished);
  }
}

void run_playback(platform::AudioOutput& output, const std::vector<std::byte>& bytes, std::string_view name,
                  OnFinished on_finished) {
  // Each failure returns from this lambda, so finish below runs on every path, including a failed
  // open, sink or decode.
  [&] {
    auto stream = output.open_default_stream();
    if (!stream) {
      log::error(kTarget, "Failed to open default audio OutputStream for {}: {}", name, stream.error());
      return;
    }
    auto sink = (*stream)->create_sink();
    if (!sink) {
      log::error(kTarget, "Failed to create audio Sink for {}: {}", name, sink.error());
      return;
    }
    auto sound = output.decode(bytes);
    if (!sound) {
      log::error(kTarget, "Failed to decode sound data for {}: {}", name, sound.error());
      return;
    }
    if (auto played = (*sink)->play_to_end(*sound); !played) {
      log::error(kTarget, "Failed to play sound {}: {}", name, played.error());
    }
    // The sink is released before the stream it was created from, and both before the completion
    // action runs.
    sink->reset();
    stream->reset();
  }();
  finish(on_finished);
}

}  // namespace dikto::audio::playback
