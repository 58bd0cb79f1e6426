#pragma once
// Regular expressions in bounded time, with the Unicode meaning of \d \w \s
// \b and their negations, inline flags (?i) (?s) (?m) (?U) and lazy
// quantifiers. RE2 runs them in linear time; a word boundary RE2 cannot express
// sends the pattern to PCRE2 with match limits (a limit reached is no match,
// with one warning). Syntax RE2 cannot honour (back-references, look-around)
// or would read differently from the usual Perl/ECMAScript meaning is refused
// with a clear error at compile time. Offsets are byte offsets into UTF-8.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::regex {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Match {
  // groups[0] is the whole match; a group that took no part is nullopt.
  std::vector<std::optional<Span>> groups;
  std::string_view text;  // the subject, for the accessors below

  Span span() const { return *groups[0]; }
  std::string_view str(std::size_t group = 0) const;  // "" for a group that took no part
};

struct Options {
  bool case_insensitive = false;  // as if the pattern began with (?i)
};

class Regex {
 public:
  // The error is the reason alone, for the caller to put its prefix before:
  // "missing ')' at offset 3", "back-references are not supported at offset 4",
  // or RE2's own text.
  static Result<Regex> compile(std::string_view pattern, Options options = {});
  // Escapes every character that has a meaning in the syntax.
  static std::string escape(std::string_view literal);

  const std::string& pattern() const;
  std::size_t group_count() const;  // capturing groups, not counting group 0
  // Index of a named group ((?P<n>...) or (?<n>...)), or -1.
  int group_index(std::string_view name) const;

  bool is_match(std::string_view text) const;    // a match anywhere
  bool full_match(std::string_view text) const;  // the whole text
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  std::vector<Match> find_all(std::string_view text) const;

  // Replaces every match. The template: "$n", "${n}", "$name", "${name}"
  // insert that group (n = 0 the whole match; a name is the longest run of
  // letters, digits and '_'), a missing group inserts nothing, "$$" inserts
  // "$", any other "$" stays as it is.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Replaces every match by the text as written, no "$" expansion.
  std::string replace_all_literal(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace dikto::regex
