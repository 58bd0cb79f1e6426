#pragma once
// The push set: every local change the service has not yet received, built
// from data.db and a settings snapshot, in the order it is pushed (entry
// deletions, pending notes, tasks and snippets, dictionary terms, mode and
// voice-command deletions, and, while `sync_config_dirty`, every mode but
// "default", every voice command, "_settings" and the sealed "_keys").
//
// Marking a pushed chunk records it as delivered, but only as far as it is
// still what was sent: a row changed while its chunk was in flight (another
// `updated_at`) stays pending, and the settings group stays dirty unless the
// chunk holds the set's last settings-group item and no settings writer has
// stamped a new `sync_settings_rev` since the set was built. What this
// device pushed is remembered (bucket, id, `updated_at`), so a later pull of
// the same item can be recognised and skipped.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "sync/records.hpp"

namespace dikto::sync::diff {

struct PushSet {
  std::vector<PushItem> items;
  // The snapshot's `sync_settings_rev`: a different one at marking time means
  // a settings change this set does not carry.
  std::optional<std::string> settings_rev;
  // One past the last item of the settings group (modes, commands, settings,
  // provider keys, deletions included); 0 when the set has none.
  std::size_t settings_group_end = 0;
  // Provider keys are stored but could not be sealed (no sync secret): the
  // settings group stays dirty until they can go out.
  bool keys_left_out = false;
};

// Builds the set. With an empty `secret` the keys are left out. Errors: the
// database's text, the JSON writer's text, the sealing's text.
Result<PushSet> build_push_items(db::Connection& conn, const config::AppConfig& settings, std::string_view secret,
                                 const time::Clock& clock = time::system_clock());

// Marks the chunk [first, first + count) of the set as delivered, in one
// transaction: the still-unchanged rows become synced (a deletion's record
// and a deleted term's row go), pushed mode and command deletions leave their
// lists, and the settings group may become clean (see above). On failure
// nothing in data.db changed and `settings` should be dropped.
Status mark_pushed(db::Connection& conn, config::AppConfig& settings, const PushSet& set, std::size_t first,
                   std::size_t count);

// The pulled items without those equal (bucket, id, `updated_at`) to what
// this device last pushed.
Result<std::vector<PullItem>> drop_own_pushes(db::Connection& conn, std::vector<PullItem> items);

}  // namespace dikto::sync::diff
