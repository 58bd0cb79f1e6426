#pragma once
// Where sign-in links go, and the pending sign-in: the account subsystem
// completes a sign-in from a dikto://auth?code=... link (AppState::sign_in).
// The shell hands each link over in the order it arrived and does not wait
// for the sign-in.

#include <mutex>
#include <optional>
#include <string>

namespace dikto::state {

class SignInLinks {
 public:
  virtual ~SignInLinks() = default;
  // Parses the link again and, when it holds a code, starts the sign-in.
  virtual void handle_sign_in_deep_link(std::string link) = 0;
};

// The account's in-memory state: the verifier of the browser sign-in begun
// last, until a token reply for it has been read. Lost when the program ends.
struct AccountState {
  std::mutex mu;  // held only to copy, store or clear the verifier
  std::optional<std::string> PENDING_SIGN_IN;
};

}  // namespace dikto::state
