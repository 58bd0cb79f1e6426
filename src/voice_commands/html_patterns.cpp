/*
 * Holds three fixed regular expressions used to reduce HTML to text. Each is compiled on first use
 * into a function-local static, which C++ initializes once even when first calls happen
 * concurrently.
 */
#include "voice_commands/html_patterns.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace dikto::voice_commands {

namespace {

// The patterns are fixed text: one that does not compile is a programming error.
regex::Regex compile_fixed(const char* pattern) {
  // A pattern that fails to compile is logged and flushed so the message survives, and then the
  // process aborts instead of returning an error.
  auto re = regex::Regex::compile(pattern);
  if (!re) {
    log::error("dikto_voice::voice_capture", "Fixed pattern {} does not compile: {}", pattern, re.error());
    log::flush();
    std::abort();
  }
  return std::move(*re);
}

}  // namespace

const regex::Regex& HTML_BLOCK_RE() {
  static const regex::Regex re = compile_fixed(
      "(?is)<(script|style|noscript|svg|head)[^>]*>.*?</(script|style|noscript|svg|head)>");
  return re;
}

const regex::Regex& HTML_TAG_RE() {
  static const regex::Regex re = compile_fixed("(?s)<[^>]+>");
  return re;
}

const regex::Regex& WHITESPACE_RE() {
  static const regex::Regex re = compile_fixed("\\s+");
  return re;
}

}  // namespace dikto::voice_commands
