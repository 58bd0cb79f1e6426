#pragma once
// The patterns that turn an HTML page into plain text, compiled once per process.

#include "core/regex.hpp"

namespace dikto::voice_commands {

// A whole script, style, noscript, svg or head element with its content; the
// closing tag may name any of the five. Case-insensitive, across lines, shortest.
const regex::Regex& HTML_BLOCK_RE();
// Any tag.
const regex::Regex& HTML_TAG_RE();
// A run of (Unicode) white space.
const regex::Regex& WHITESPACE_RE();

}  // namespace dikto::voice_commands
