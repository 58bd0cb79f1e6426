/*
 * Turns an entry's string list and subtask list into compact JSON array text and back, in the form
 * the entries table stores them. Reading goes through nlohmann::json with exceptions off, checks
 * that the top level is an array, then converts each element.
 */
#include "history/entry_json.hpp"

#include <nlohmann/json.hpp>

#include "history/entry_codec.hpp"
#include "history/entry_value.hpp"

namespace dikto::history {
namespace {

Result<nlohmann::json> parse(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which becomes the single error
  // "invalid JSON".
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return fail("invalid JSON");
  return v;
}

}  // namespace

std::string string_list_json(const std::vector<std::string>& list) {
  JsonOut out;
  out.begin_array();
  for (const auto& s : list) out.string(s);
  out.end_array();
  return out.take();
}

std::string subtasks_json(const std::vector<Subtask>& list) {
  JsonOut out;
  out.begin_array();
  for (const auto& s : list) write_subtask(out, s);
  out.end_array();
  return out.take();
}

Result<std::vector<std::string>> parse_string_list_json(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return fail("not an array");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // One non-string element fails the whole list, and no partial result is returned.
    if (!item.is_string()) return fail("not a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<Subtask>> parse_subtasks_json(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return fail("not an array");
  return subtask_list_from_value(*v);
}

}  // namespace dikto::history
