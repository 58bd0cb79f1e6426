/*
 * Keeps one process-wide cache from pattern text to its compile result, errors included, behind a
 * single mutex. A lookup holds the lock only while searching. A miss compiles outside the lock,
 * then stores the result, clearing the whole cache first once it holds kKeptUserPatterns entries.
 */
#include "modes/formatting/user_patterns.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace dikto::modes::formatting {
namespace {

// The transparent hash, together with std::equal_to<>, lets find take a string_view without
// building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CompiledPatterns {
  std::mutex mu;
  std::unordered_map<std::string, Result<regex::Regex>, TextHash, std::equal_to<>> by_text;
};

CompiledPatterns& compiled_patterns() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static CompiledPatterns patterns;
  return patterns;
}

}  // namespace

Result<regex::Regex> user_pattern(std::string_view pattern) {
  CompiledPatterns& patterns = compiled_patterns();
  {
    std::lock_guard lock(patterns.mu);
    if (auto found = patterns.by_text.find(pattern); found != patterns.by_text.end()) return found->second;
  }
  // Compiled outside the lock: two first uses may both compile, to the same result.
  Result<regex::Regex> compiled = regex::Regex::compile(pattern, {.case_insensitive = true});
  std::lock_guard lock(patterns.mu);
  if (patterns.by_text.size() >= kKeptUserPatterns) patterns.by_text.clear();
  // try_emplace keeps an entry another thread stored in the meantime; this call still returns its
  // own result.
  patterns.by_text.try_emplace(std::string(pattern), compiled);
  return compiled;
}

}  // namespace dikto::modes::formatting
