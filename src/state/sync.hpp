#pragma once
// What sync keeps in the application state: the run state that
// `get_sync_status` reports, the lock that lets one sync run (or restore) go
// at a time, and the clocks the runs and their schedule read.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/mutex.hpp"
#include "core/async/waits.hpp"
#include "core/time.hpp"

namespace dikto::state {

// Whether a sync run is in progress, and the error text of the last run that
// failed (none after a success and while a run is in progress). In memory
// only: every process starts idle with no error.
struct SyncRunState {
  bool syncing = false;
  std::optional<std::string> last_error;
};

struct SyncState {
  // A short lock: held only to copy or replace the run state. Where both are
  // held, the settings lock is taken first.
  std::mutex run_state_mu;
  SyncRunState run_state;
  // Held by a sync run from its start to its end, and by a restore from its
  // switch through its merge: a run that starts meanwhile waits its turn.
  async::AsyncMutex<> run_lock;
  // The pauses of the scheduled runs, and "now" for the times sync writes.
  std::shared_ptr<async::Waits> waits = async::shared_real_waits();
  const time::Clock* clock = &time::system_clock();
};

}  // namespace dikto::state
