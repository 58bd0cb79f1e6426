/*
 * Builds the vocabulary prompt by offering candidates to a PromptBuilder in a fixed order. The
 * builder trims, filters and deduplicates them, then joins and cuts the result.
 */
#include "stt/vocabulary_prompt.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/text.hpp"

namespace dikto::stt {
namespace {

class PromptBuilder {
 public:
  void offer(std::string_view candidate, bool is_rule_hint) {
    const std::string_view trimmed = text::trim(candidate);
    if (trimmed.empty()) return;
    // The 80-byte and line-break limits apply only to rule replacements, and are checked after
    // trimming.
    if (is_rule_hint && (trimmed.size() > kReplacementHintMaxBytes || trimmed.find_first_of("\r\n") != std::string_view::npos)) {
      return;
    }
    // Duplicates are found by lower-cased spelling and the first one offered wins, so a term
    // "dikto" is dropped after the leading "Dikto".
    if (!seen_.insert(text::to_lower(trimmed)).second) return;
    items_.emplace_back(trimmed);
  }

  std::optional<std::string> finish() const {
    if (items_.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& item : items_) {
      if (!joined.empty()) joined += ", ";
      joined += item;
    }
    if (joined.size() <= kVocabularyPromptMaxBytes) return joined;
    // The first 800 characters (code points).
    std::size_t pos = 0;
    // This counts characters, not bytes, so a cut text of multibyte characters can exceed 800
    // bytes, while 900 ASCII bytes become exactly 800.
    for (std::size_t count = 0; count < kVocabularyPromptMaxBytes && pos < joined.size(); ++count) {
      pos += text::decode_utf8_at(joined, pos).length;
    }
    joined.resize(pos);
    return joined;
  }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::optional<std::string> build_vocabulary_prompt(std::span<const std::string> terms,
                                                   std::span<const config::FormattingRule> rules) {
  PromptBuilder builder;
  builder.offer("Dikto", false);
  for (const std::string& term : terms) builder.offer(term, false);
  for (const config::FormattingRule& rule : rules) {
    if (rule.enabled && !rule.is_regex) builder.offer(rule.replacement, true);
  }
  return builder.finish();
}

}  // namespace dikto::stt
