#pragma once
// Where sign-in links go: the account subsystem completes a sign-in from a
// dikto://auth?code=... link (AppState::sign_in). The shell hands each link
// over in the order it arrived and does not wait for the sign-in.

#include <string>

namespace dikto::state {

class SignInLinks {
 public:
  virtual ~SignInLinks() = default;
  // Parses the link again and, when it holds a code, starts the sign-in.
  virtual void handle_sign_in_deep_link(std::string link) = 0;
};

}  // namespace dikto::state
