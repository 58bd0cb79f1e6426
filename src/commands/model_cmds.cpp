// The local-transcription commands: the model catalog and requirements, the
// engine servers (start, stop, status), downloads of models and engine
// runtimes with their cancellation, and the removal of both.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <system_error>

#include "commands/all_commands.hpp"
#include "state/app_state.hpp"
#include "stt/catalog/model_catalog.hpp"
#include "stt/engine_status.hpp"
#include "stt/model_download.hpp"
#include "stt/models.hpp"
#include "stt/runtime_install.hpp"
#include "stt/sidecars.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = stt::lifecycle;
using lifecycle::EnginesPtr;
using Kind = lifecycle::LocalModelStatus::Kind;

// Holds raw pointers to the app's runtime and to the app itself, plus the local data folder.
// Copies of it inside install callables are valid only as long as the app is.
stt::download::InstallContext install_context(state::AppState& s) {
  return {&s.app->runtime(), &*s.app, s.local_data_dir};
}

// A download of `key` from registration to its end; the files of the key are
// held from before the transfer to the end of its clean-up.
template <class Install>
boost::asio::awaitable<Status> run_download(EnginesPtr engines, std::string key, Install install) {
  // If registration is refused, the coroutine returns before the file lock is taken, and
  // end_download is not called for a key it never registered.
  auto token = co_await lifecycle::begin_download(engines, key);
  if (!token) co_return fail(std::move(token.error()));
  Status outcome = ok();
  {
    // The lock is per key, and remove_runtime takes the same lock for "runtime:" keys, so a
    // removal and an installation's file work never overlap.
    auto files = engines->transfer_lock(key);
    auto held = co_await files->lock();
    // A failed install is recorded rather than returned, so the lock scope still closes and
    // end_download still runs.
    auto installed = co_await install(*token);
    if (!installed) outcome = fail(std::move(installed.error()));
  }
  // Runs after the file lock is released, on success and on failure alike.
  co_await lifecycle::end_download(engines, key, *token);
  co_return outcome;
}

boost::asio::awaitable<Status> download_model(state::AppState& s, std::string id) {
  EnginesPtr engines = s.local_engines;
  // Only models served by an engine are checked. If there is no release for this OS and
  // architecture the download fails, and if the runtime is not installed it fails with
  // "install_runtime_first". Models with no engine skip both checks.
  if (const auto engine = stt::sidecars::engine_for_model(id)) {
    if (!stt::sidecars::sidecar_release(*engine, engines->env.os, engines->env.arch)) {
      co_return fail("Engine not available on this platform");
    }
    if (!stt::sidecars::is_sidecar_installed(engines->env.data_dir, *engine)) co_return fail("install_runtime_first");
  }
  const stt::download::InstallContext context = install_context(s);
  // The context and id are captured by value, so the callable stays valid across the suspensions
  // inside run_download.
  auto install = [context, id](CancellationToken token) {
    return stt::models::download_model_archive(context, id, std::move(token));
  };
  // The key has the form cancel_download builds from target "model", so a cancel for id "x"
  // reaches the download keyed "model:x".
  Status done = co_await run_download(engines, "model:" + id, std::move(install));
  if (!done) co_return done;
  // A deletion recorded NotInstalled: the model is back.
  auto statuses = co_await engines->statuses.lock();
  // Only a NotInstalled entry becomes Stopped. Any other status, or no entry at all, is left as it
  // was.
  if (const auto it = statuses->find(id); it != statuses->end() && it->second.kind == Kind::NotInstalled) {
    it->second = lifecycle::LocalModelStatus{Kind::Stopped, {}};
  }
  co_return ok();
}

boost::asio::awaitable<Status> install_runtime(state::AppState& s, std::string id) {
  EnginesPtr engines = s.local_engines;
  auto release = stt::sidecars::sidecar_release(id, engines->env.os, engines->env.arch);
  if (!release) co_return fail("Engine not available on this platform");
  // An already installed runtime replies ok at once, with no registration and no download.
  if (stt::sidecars::is_sidecar_installed(engines->env.data_dir, id)) co_return ok();
  const stt::download::InstallContext context = install_context(s);
  auto install = [context, id, release = *release](CancellationToken token) {
    return stt::sidecars::download_runtime(context, id, release, std::move(token));
  };
  co_return co_await run_download(engines, "runtime:" + id, std::move(install));
}

boost::asio::awaitable<Result<bool>> cancel_download(state::AppState& s, std::string target, std::string id) {
  // Any other target is refused. For example, target "runtime" with id "w" cancels the key
  // "runtime:w".
  if (target != "model" && target != "runtime") co_return fail("Invalid target; use 'runtime' or 'model'");
  co_return co_await lifecycle::cancel_download(s.local_engines, target + ":" + id);
}

// Refused while the runtime is being installed, or while a model it serves is
// installed, running or being downloaded.
boost::asio::awaitable<Status> remove_runtime(state::AppState& s, std::string id) {
  // An invalid id is refused before any lock is taken or status is read.
  if (auto valid = stt::sidecars::check_sidecar_id(id); !valid) co_return valid;
  EnginesPtr engines = s.local_engines;
  const std::string key = "runtime:" + id;
  // The first check fails fast without waiting on the lock. The second one, made after the lock is
  // held, catches an installation registered while this coroutine waited.
  if (co_await lifecycle::is_downloading(engines, key)) co_return fail("runtime_downloading");
  // Waits for a cancelled installation's clean-up, and keeps a new one out.
  auto files = engines->transfer_lock(key);
  auto held = co_await files->lock();
  if (co_await lifecycle::is_downloading(engines, key)) co_return fail("runtime_downloading");
  std::string blocking;
  // Every blocking model is collected before failing. For example, models a and b both blocking
  // give "remove_models_first:a,b".
  for (const std::string& model : stt::sidecars::dependent_model_ids(id)) {
    // A model being downloaded blocks without its status being read. Otherwise, any status other
    // than NotInstalled blocks.
    bool blocks = co_await lifecycle::is_downloading(engines, "model:" + model);
    if (!blocks) {
      const lifecycle::LocalModelStatus status = co_await lifecycle::read_model_status(engines, model);
      blocks = status.kind != Kind::NotInstalled;
    }
    if (blocks) blocking += (blocking.empty() ? "" : ",") + model;
  }
  if (!blocking.empty()) co_return fail("remove_models_first:" + blocking);
  auto remove = [dir = engines->env.data_dir, id] { return stt::sidecars::remove_sidecar_files(dir, id); };
  // The result has two layers: the outer error is the blocking task's own failure, and the inner
  // Status is the removal's result, returned as is.
  auto removed = co_await s.app->runtime().spawn_blocking(std::move(remove));
  if (!removed) co_return fail(std::move(removed.error()));
  co_return std::move(*removed);
}

boost::asio::awaitable<Status> delete_local_model(state::AppState& s, std::string id) {
  EnginesPtr engines = s.local_engines;
  // The sidecar is stopped first, and a failed stop ends the deletion with nothing removed.
  if (auto stopped = co_await lifecycle::stop_sidecar(engines, id); !stopped) co_return stopped;
  const stt::models::LocalModelInfo* info = stt::models::find_local_model(id);
  // An unknown id fails only after the stop has been attempted.
  if (info == nullptr) co_return fail("Unknown model");
  auto path = stt::models::model_path(engines->env.data_dir, id, *info);
  if (!path) co_return fail(std::move(path.error()));
  auto remove = [data_dir = engines->env.data_dir, path = *path, info]() -> Status {
    std::error_code ec;
    // symlink_status does not follow links, so a symlink at the path is removed itself rather than
    // its target.
    const auto status = fs::symlink_status(path, ec);
    ec.clear();  // nothing there is no failure
    if (fs::is_directory(status)) {
      fs::remove_all(path, ec);
    } else if (fs::exists(status)) {
      fs::remove(path, ec);
    }
    // Only an error from removing the model path fails the deletion. The two removals below reuse
    // ec, and their errors are not checked.
    if (ec) return fail(ec.message());
    if (auto dir = stt::models::models_dir(data_dir)) {
      fs::remove(*dir / info->file_name, ec);
      fs::remove(*dir / (info->file_name + ".part"), ec);
    }
    return ok();
  };
  auto removed = co_await s.app->runtime().spawn_blocking(std::move(remove));
  if (!removed) co_return fail(std::move(removed.error()));
  // If removal failed, that Status is returned and the recorded status is not changed.
  if (!*removed) co_return std::move(*removed);
  // NotInstalled is the state that download_model later turns back into Stopped, and that
  // remove_runtime treats as not blocking.
  lifecycle::LocalModelStatus gone{Kind::NotInstalled, {}};  // named: see get_model_status
  co_await lifecycle::write_model_status(engines, id, std::move(gone));
  co_return ok();
}

boost::asio::awaitable<Status> restart_local_model(state::AppState& s, std::string id) {
  // A failed stop returns before any start is tried.
  if (auto stopped = co_await lifecycle::stop_sidecar(s.local_engines, id); !stopped) co_return stopped;
  co_return co_await lifecycle::start_sidecar(s.local_engines, id);
}

boost::asio::awaitable<void> stop_all_local_models(state::AppState& s) {
  // Every catalog model is stopped in turn and each result is discarded, so one failed stop does
  // not keep the others running.
  for (const stt::models::LocalModelInfo& info : stt::models::local_model_catalog()) {
    (void)co_await lifecycle::stop_sidecar(s.local_engines, info.id);
  }
}

// The replies are built outside the co_await expressions: g++ 12 destroys an
// aggregate temporary written in one twice.
boost::asio::awaitable<JsonText> get_model_status(state::AppState& s) {
  std::string text = co_await lifecycle::model_status_json(s.local_engines);
  JsonText reply{std::move(text)};
  co_return reply;
}

boost::asio::awaitable<JsonText> get_runtime_status(state::AppState& s) {
  const auto statuses = co_await lifecycle::runtime_statuses(s.local_engines);
  JsonText reply{lifecycle::runtime_status_json(statuses)};
  co_return reply;
}

}  // namespace

void register_model_commands(CommandSet& set) {
  // Needs no state: the catalog is returned as JSON text.
  set.sync("get_model_catalog", [] { return JsonText{stt::catalog::get_model_catalog()}; });
  // Without system facts the memory is unknown, and no model is refused for it.
  set.sync("check_model_requirements", args(arg::state(), arg::text("modelId")),
           [](state::AppState& s, const std::string& model_id) {
             const auto& system = s.local_engines->env.system;
             const stt::models::ModelRequirementsCheck check =
                 system ? stt::models::check_model_requirements(model_id, system->total_memory_bytes())
                        : stt::models::ModelRequirementsCheck{};
             return JsonText{stt::models::model_requirements_json(check)};
           });
  set.sync("is_sidecar_installed_for_model", args(arg::state(), arg::text("modelId")),
           [](state::AppState& s, const std::string& model_id) {
             // Checks against s.local_data_dir, while the lifecycle code reads
             // engines->env.data_dir.
             return stt::sidecars::is_sidecar_installed_for_model(s.local_data_dir, model_id);
           });
  // Needs no state: availability is judged from the model id alone.
  set.sync("is_sidecar_available_for_model", args(arg::text("modelId")),
           [](const std::string& model_id) { return stt::sidecars::is_sidecar_available_for_model(model_id); });

  set.async("start_local_model", args(arg::state(), arg::text("modelId")), [](state::AppState& s, std::string id) {
    return lifecycle::start_sidecar(s.local_engines, std::move(id));
  });
  set.async("stop_local_model", args(arg::state(), arg::text("modelId")), [](state::AppState& s, std::string id) {
    return lifecycle::stop_sidecar(s.local_engines, std::move(id));
  });
  set.async("restart_local_model", args(arg::state(), arg::text("modelId")), restart_local_model);
  set.async("stop_all_local_models", args(arg::state()), stop_all_local_models);
  set.async("get_model_status", args(arg::state()), get_model_status);
  // The argument named "modelType" carries the model id that download_model receives.
  set.async("download_model", args(arg::state(), arg::text("modelType")), download_model);
  set.async("cancel_download", args(arg::state(), arg::text("target"), arg::text("id")), cancel_download);
  set.async("install_runtime", args(arg::state(), arg::text("sidecarId")), install_runtime);
  set.async("uninstall_runtime", args(arg::state(), arg::text("sidecarId")), remove_runtime);
  // Maps a model to its engine and removes that runtime, with the same refusals as
  // uninstall_runtime. A model with no engine fails, and the message names the id.
  set.async("uninstall_sidecar", args(arg::state(), arg::text("modelId")),
            [](state::AppState& s, std::string model_id) -> boost::asio::awaitable<Status> {
              const auto engine = stt::sidecars::engine_for_model(model_id);
              if (!engine) co_return fail("No engine for model " + model_id);
              co_return co_await remove_runtime(s, *engine);
            });
  set.async("delete_local_model", args(arg::state(), arg::text("modelId")), delete_local_model);
  set.async("get_runtime_status", args(arg::state()), get_runtime_status);
}

}  // namespace dikto::commands
