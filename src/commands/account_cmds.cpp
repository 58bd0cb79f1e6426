// The account commands: browser sign-in and its completion, sign-out, the
// profile and the picture.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "account/avatar.hpp"
#include "account/profile.hpp"
#include "account/sign_in.hpp"
#include "commands/all_commands.hpp"
#include "core/env.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

namespace asio = boost::asio;

// A JSON text of the account subsystem as the reply.
asio::awaitable<Result<JsonText>> as_json(asio::awaitable<Result<std::string>> task) {
  // The subsystem's error is passed on unchanged.
  auto text = co_await std::move(task);
  if (!text) co_return std::unexpected(std::move(text.error()));
  // The text is wrapped as JsonText without being parsed here.
  co_return JsonText{std::move(*text)};
}

using Bytes = json::ListCodec<json::IntCodec<std::uint8_t>>;

}  // namespace

// Each binding gives the command name, the arguments the framework extracts for the handler, and a
// handler returning an awaitable. begin_sign_in, complete_sign_in and get_account_avatar return
// the account call's result directly; the other commands get their text wrapped through as_json.
void register_account_commands(CommandSet& set) {
  set.async("begin_sign_in", args(arg::state(), arg::app()), [](state::AppState& s, platform::AppHandle app) {
    // The opener is looked up with try_state and passed on as a raw pointer. Environment variables
    // reach the sign-in code through a callback to env::read.
    auto opener = app->try_state<platform::Opener>();
    return account::begin_sign_in(s, opener.get(), [](const char* name) { return env::read(name); });
  });
  set.async("complete_sign_in", args(arg::state(), arg::text("code")),
            [](state::AppState& s, std::string code) { return account::complete_sign_in(s, std::move(code)); });
  set.async("sign_out", args(arg::state()), [](state::AppState& s) { return as_json(account::sign_out(s)); });
  set.async("get_account", args(arg::state()), [](state::AppState& s) { return as_json(account::refresh_account(s)); });
  set.async("update_account_profile", args(arg::state(), arg::optional_text("name")),
            [](state::AppState& s, std::optional<std::string> name) {
              return as_json(account::update_account_profile(s, std::move(name)));
            });
  set.async("get_account_avatar", args(arg::state()), account::get_account_avatar);
  // The "bytes" argument is decoded as a list of integers, each of which must fit in a uint8.
  set.async("upload_account_avatar", args(arg::state(), arg::value<Bytes>("bytes")),
            [](state::AppState& s, std::vector<std::uint8_t> bytes) {
              return as_json(account::upload_account_avatar(s, std::move(bytes)));
            });
  set.async("remove_account_avatar", args(arg::state()),
            [](state::AppState& s) { return as_json(account::remove_account_avatar(s)); });
}

}  // namespace dikto::commands
