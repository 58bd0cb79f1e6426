/*
 * Pauses and resumes media players through the platform media sessions. pause_media_sessions
 * records each session it asked to pause into a snapshot, and resume_media_sessions takes that
 * list out of the snapshot and asks each player to play. restore_media_at_startup first restores
 * the duck ledger and then, only when the sentinel exists, resumes every player found paused. Each
 * per-session failure is logged at debug level and skips only that session.
 */
#include "media_control/media_sessions.hpp"

#include "core/log.hpp"
#include "media_control/restore.hpp"
#include "media_control/sentinel.hpp"

namespace dikto::media_control {
namespace {

constexpr std::string_view kMediaSessionsTarget = "dikto_voice::media_control::windows";

using platform::PlaybackStatus;

std::string_view status_name(const Result<PlaybackStatus>& status) {
  // A status that could not be read is logged as "Unknown".
  return status ? platform::playback_status_name(*status) : "Unknown";
}

}  // namespace

std::string session_aumid(platform::MediaSession& session) {
  auto id = session.source_id();
  return id ? *id : std::string("(unknown)");
}

MediaPauseSnapshot pause_media_sessions(platform::MediaSessions& sessions) {
  MediaPauseSnapshot snapshot;
  auto list = sessions.sessions();
  // An enumeration failure returns an empty snapshot, so nothing is resumed later.
  if (!list) {
    log::warn(kMediaSessionsTarget, "Failed to pause media sessions: {}", list.error());
    return snapshot;
  }
  log::debug(kMediaSessionsTarget, "SMTC pause scan: {} session(s)", list->size());
  for (const auto& session : *list) {
    const std::string name = session_aumid(*session);
    auto info = session->playback_info();
    if (!info) {
      log::debug(kMediaSessionsTarget, "SMTC pause: GetPlaybackInfo failed for {}: {}", name, info.error());
      continue;
    }
    if (!info->status) log::debug(kMediaSessionsTarget, "SMTC pause: PlaybackStatus failed for {}: {}", name, info->status.error());
    // Whether pausing is enabled is only logged; it does not decide anything.
    const bool pause_enabled = info->pause_enabled && *info->pause_enabled;
    const std::string_view status = status_name(info->status);
    log::debug(kMediaSessionsTarget, "SMTC session: aumid={} status={} pause_enabled={}", name, status, pause_enabled);
    // Only a session known to be playing is paused; an unreadable status counts as not playing.
    if (!info->status || *info->status != PlaybackStatus::Playing) {
      log::debug(kMediaSessionsTarget, "SMTC pause skip: aumid={} status={} pause_enabled={}", name, status,
                 pause_enabled);
      continue;
    }
    auto paused = session->try_pause();
    if (!paused) {
      log::debug(kMediaSessionsTarget, "SMTC TryPauseAsync failed for {}: {}", name, paused.error());
      continue;
    }
    log::debug(kMediaSessionsTarget, "SMTC TryPauseAsync: aumid={} succeeded={}", name, *paused);
    // Some players pause but answer false: they are resumed all the same.
    if (!*paused) log::debug(kMediaSessionsTarget, "SMTC pause recorded despite succeeded=false (browser quirk): aumid={}", name);
    snapshot.paused_sessions.push_back(session);
  }
  if (!snapshot.paused_sessions.empty()) {
    log::info(kMediaSessionsTarget, "Paused {} media session(s) for dictation", snapshot.paused_sessions.size());
  }
  return snapshot;
}

void resume_media_sessions(MediaPauseSnapshot& snapshot) {
  // The list is moved out and the member cleared before any player is asked, so the snapshot is
  // certainly empty afterwards, whatever the players answer.
  auto sessions = std::move(snapshot.paused_sessions);
  snapshot.paused_sessions.clear();
  std::size_t count = 0;
  for (auto& session : sessions) {
    const std::string name = session_aumid(*session);
    auto info = session->playback_info();
    if (!info) {
      log::debug(kMediaSessionsTarget, "SMTC resume: GetPlaybackInfo failed for {}: {}", name, info.error());
      continue;
    }
    const std::string_view status = status_name(info->status);
    // Only a closed or stopped player is skipped; one whose status cannot be read is still asked
    // to play.
    if (info->status && (*info->status == PlaybackStatus::Closed || *info->status == PlaybackStatus::Stopped)) {
      log::debug(kMediaSessionsTarget, "SMTC resume skip: aumid={} status={}", name, status);
      continue;
    }
    auto played = session->try_play();
    if (!played) {
      log::debug(kMediaSessionsTarget, "SMTC TryPlayAsync failed for {}: {}", name, played.error());
      continue;
    }
    log::debug(kMediaSessionsTarget, "SMTC TryPlayAsync: aumid={} status={} succeeded={}", name, status, *played);
    if (!*played) log::debug(kMediaSessionsTarget, "SMTC play recorded despite succeeded=false (browser quirk): aumid={}", name);
    // The count includes players that answered false.
    ++count;
  }
  if (count > 0) log::info(kMediaSessionsTarget, "Resumed {} media session(s) after dictation", count);
}

void restore_media_at_startup(platform::MediaSessions& sessions, const DuckContext& duck) {
  // The ledger is restored on every start, with or without the sentinel.
  restore_ledger_at_startup(duck);
  if (!sentinel_exists(duck.folder)) return;
  auto list = sessions.sessions();
  if (!list) {
    log::warn(kMediaSessionsTarget, "Startup media restore failed: {}", list.error());
    return;
  }
  MediaPauseSnapshot snapshot;
  for (const auto& session : *list) {
    auto info = session->playback_info();
    if (!info) {
      log::debug(kMediaSessionsTarget, "Startup restore: GetPlaybackInfo failed for {}: {}", session_aumid(*session), info.error());
      continue;
    }
    // Every paused player counts here, not only those this program paused.
    if (info->status && *info->status == PlaybackStatus::Paused) snapshot.paused_sessions.push_back(session);
  }
  if (snapshot.paused_sessions.empty()) return;
  log::info(kMediaSessionsTarget, "Startup media restore: attempting to resume {} paused session(s)",
            snapshot.paused_sessions.size());
  resume_media_sessions(snapshot);
}

}  // namespace dikto::media_control
