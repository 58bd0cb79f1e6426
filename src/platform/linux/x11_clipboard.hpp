#pragma once
// The X11 clipboard (the CLIPBOARD selection). A thread of its own, with its
// own connection and window, owns the selection while this program's content
// is on it and serves every request of other programs: TARGETS, TIMESTAMP, the
// text (UTF8_STRING, text/plain;charset=utf-8, STRING, TEXT) or the image
// (image/png), in increments when large. While privacy marks are set, the
// target x-kde-passwordManagerHint answers "secret", which clipboard managers
// take as "do not keep this".
//
// Reading a selection that another program owns waits at most one second for
// its answer. Changes are counted through XFixes; without it, only this
// program's writes and its losses of the selection count.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/clipboard.hpp"

namespace dikto::platform::x11 {

// display_name: empty for $DISPLAY. Fails with a clear error without a server.
Result<std::shared_ptr<Clipboard>> open_clipboard(std::string display_name = {});

}  // namespace dikto::platform::x11
