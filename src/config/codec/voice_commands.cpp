// Field tables of the voice-command record, its context and its action.

#include <array>
#include <bitset>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/codec/enums.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {

using json::field;
using namespace plain;

namespace {

using namespace std::string_view_literals;

// This is the expected-type text used when an action is neither an object nor an array.
constexpr std::string_view kActionExpected = "internally tagged enum CommandActionSpec";
// This is passed as the expected kind when the tag is read as a string, so a non-string tag is
// reported with it.
constexpr std::string_view kTagExpected = "variant identifier";
// This is the member that holds the tag in the object form. The writer also emits it as the first
// key.
constexpr std::string_view kTagKey = "kind";
// Position i must name variant alternative i. find_kind returns the position as the variant index,
// and command_action_kind indexes by action.index(), so reordering either list breaks the round
// trip.
constexpr std::array<std::string_view, 8> kKindTags{"ai_prompt"sv, "note"sv,      "search"sv,      "open_url"sv,
                                                    "clipboard"sv, "key_press"sv, "punctuation"sv, "webhook"sv};
// This checks only that the counts match, not that the order matches.
static_assert(kKindTags.size() == std::variant_size_v<CommandActionSpec>);

// The fields of each kind; none is required.
template <class T>
const json::RecordDef<T>& kind_def();

// The field order in each table matters for the array form: ["ai_prompt","x"] sets system_prompt
// to "x".
template <>
const json::RecordDef<AiPromptAction>& kind_def() {
  using R = AiPromptAction;
  static const json::RecordDef<R> def{"AiPrompt", {
      field<&R::system_prompt, Str>("system_prompt").or_default(&keep_default<R>),
  }};
  return def;
}
template <>
const json::RecordDef<NoteAction>& kind_def() {
  using R = NoteAction;
  static const json::RecordDef<R> def{"Note", {
      field<&R::tag, OptStr>("tag").or_default(&keep_default<R>),
  }};
  return def;
}
// Positionally, the first element after the tag fills engine and the second fills url_template.
// For example, ["search","ddg","u"] gives engine "ddg" and url_template "u".
template <>
const json::RecordDef<SearchAction>& kind_def() {
  using R = SearchAction;
  static const json::RecordDef<R> def{"Search", {
      field<&R::engine, OptStr>("engine").or_default(&keep_default<R>),
      field<&R::url_template, OptStr>("url_template").or_default(&keep_default<R>),
  }};
  return def;
}
template <>
const json::RecordDef<OpenUrlAction>& kind_def() {
  using R = OpenUrlAction;
  static const json::RecordDef<R> def{"OpenUrl", {
      field<&R::url_template, OptStr>("url_template").or_default(&keep_default<R>),
  }};
  return def;
}
// A kind with no fields ignores every other member in the object form. In the array form, any
// element after the tag fails with invalid_length and "0 elements in sequence".
template <>
const json::RecordDef<ClipboardAction>& kind_def() {
  static const json::RecordDef<ClipboardAction> def{"Clipboard", {}};
  return def;
}
template <>
const json::RecordDef<KeyPressAction>& kind_def() {
  using R = KeyPressAction;
  static const json::RecordDef<R> def{"KeyPress", {
      field<&R::key, Str>("key").or_default(&keep_default<R>),
  }};
  return def;
}
template <>
const json::RecordDef<PunctuationAction>& kind_def() {
  static const json::RecordDef<PunctuationAction> def{"Punctuation", {}};
  return def;
}
// headers is read as a string map with Str values.
template <>
const json::RecordDef<WebhookAction>& kind_def() {
  using R = WebhookAction;
  static const json::RecordDef<R> def{"Webhook", {
      field<&R::url, Str>("url").or_default(&keep_default<R>),
      field<&R::method, Str>("method").or_default(&keep_default<R>),
      field<&R::headers, json::MapCodec<Str>>("headers").or_default(&keep_default<R>),
  }};
  return def;
}

// A reader's message without its closing " at line L column C".
std::string_view without_position(std::string_view message) {
  const auto at = message.rfind(" at line ");
  return at == std::string_view::npos ? message : message.substr(0, at);
}

// The members after the tag: their keys (empty in the array form) and where
// their values lie, in a parsed value or in the text. Each is read with the
// reader of the field it fills, so a value of the wrong type fails at once
// however deep it goes. From text, a member the kind has no field for is
// never read.
struct Members {
  // keys, values and offsets are parallel, so index i refers to the same member in each. In the
  // text form the keys are views into the caller's storage, which must outlive this object.
  std::vector<std::string_view> keys;
  std::vector<const json::Value*> values;  // the parsed form
  // A non-null text selects the text form, and values then stays empty. A null text selects the
  // parsed form.
  json::TextReader* text = nullptr;        // the text form: values at `offsets`
  std::vector<std::size_t> offsets;

  std::size_t size() const { return keys.size(); }

  // Errors read from the text lose their position: the caller places them.
  template <class T>
  Status read(std::size_t i, const json::FieldDef<T>& f, T& body) const {
    // In the parsed form the value is read with an empty context.
    if (text == nullptr) return f.read_value(*values[i], body, {});
    // Members are read out of document order, so each read first seeks to its stored offset. The
    // reader is left after that value, and the caller seeks back afterwards.
    text->seek(offsets[i]);
    // The position is stripped because the caller reports the error at the closing bracket through
    // fail_closing.
    if (auto st = f.read_text(*text, body); !st) return fail(std::string(without_position(st.error())));
    return {};
  }
};

// Keys the kind has no field for are skipped. A known key seen twice fails with duplicate_field
// before its second value is read. Fields never named keep their values from T{}. In the parsed
// form, keys come from one object and so are already distinct.
template <class T>
Result<CommandActionSpec> read_object_body(const Members& members) {
  const auto& def = kind_def<T>();
  T body{};
  // There is one bit per field index returned by find. The bitset has four bits, so each kind's
  // table must keep at most four fields.
  std::bitset<4> seen;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int index = def.find(members.keys[i]);
    if (index == json::kIgnoredKey) continue;
    const auto& f = def.fields()[static_cast<std::size_t>(index)];
    if (seen[static_cast<std::size_t>(index)]) return fail(json::duplicate_field(f.key));
    if (auto st = members.read(i, f, body); !st) return std::unexpected(std::move(st.error()));
    seen[static_cast<std::size_t>(index)] = true;
  }
  // in_place_type builds the alternative T directly inside the variant.
  return CommandActionSpec(std::in_place_type<T>, std::move(body));
}

// Element i fills field i, and missing trailing elements leave their fields at T{}. The first
// fields are read before the length is checked, so a field's type error wins over a length error.
// For example, ["open_url","a","b"] has 2 elements against 1 field and fails with
// invalid_length(2, "1 element in sequence").
template <class T>
Result<CommandActionSpec> read_array_body(const Members& elements) {
  const auto& fields = kind_def<T>().fields();
  T body{};
  const std::size_t filled = std::min(elements.size(), fields.size());
  for (std::size_t i = 0; i < filled; ++i) {
    if (auto st = elements.read(i, fields[i], body); !st) return std::unexpected(std::move(st.error()));
  }
  if (elements.size() > fields.size()) {
    const std::size_t m = fields.size();
    return fail(json::invalid_length(elements.size(),
                                     std::to_string(m) + (m == 1 ? " element in sequence" : " elements in sequence")));
  }
  return CommandActionSpec(std::in_place_type<T>, std::move(body));
}

using BodyReader = Result<CommandActionSpec> (*)(const Members&);

// Whether the kind has a field for the member: by key in the object form, by
// position in the array form.
template <class T>
bool reads_member(std::string_view key, std::size_t index, bool object) {
  // This is used only by the text reader, to pick which kept members get a full syntax check
  // before being read.
  const auto& def = kind_def<T>();
  return object ? def.find(key) != json::kIgnoredKey : index < def.fields().size();
}
using MemberTest = bool (*)(std::string_view, std::size_t, bool);

// These build, at compile time, tables of function pointers indexed by variant index. Entry i is
// instantiated for alternative i, so the kind index from find_kind selects the matching reader.
template <std::size_t... I>
constexpr auto object_body_readers(std::index_sequence<I...>) {
  return std::array<BodyReader, sizeof...(I)>{&read_object_body<std::variant_alternative_t<I, CommandActionSpec>>...};
}
template <std::size_t... I>
constexpr auto array_body_readers(std::index_sequence<I...>) {
  return std::array<BodyReader, sizeof...(I)>{&read_array_body<std::variant_alternative_t<I, CommandActionSpec>>...};
}
template <std::size_t... I>
constexpr auto member_tests(std::index_sequence<I...>) {
  return std::array<MemberTest, sizeof...(I)>{&reads_member<std::variant_alternative_t<I, CommandActionSpec>>...};
}
constexpr auto kKindIndices = std::make_index_sequence<std::variant_size_v<CommandActionSpec>>();
// This table is used for the object form, with member matching by key.
constexpr auto kObjectBody = object_body_readers(kKindIndices);
// This table is used for the array form, with member matching by position.
constexpr auto kArrayBody = array_body_readers(kKindIndices);
constexpr auto kReadsMember = member_tests(kKindIndices);

// This is a linear, exact, case-sensitive search over the eight tags. It returns -1 when the tag
// is unknown.
int find_kind(std::string_view tag) {
  for (std::size_t i = 0; i < kKindTags.size(); ++i) {
    if (kKindTags[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

// fail_last places the unknown-variant error on the tag just read. The message lists every
// accepted tag.
Result<std::size_t> read_tag_text(json::TextReader& r) {
  auto tag = r.read_str(kTagExpected);
  if (!tag) return std::unexpected(std::move(tag.error()));
  const int kind = find_kind(*tag);
  if (kind < 0) return r.fail_last(json::unknown_variant(*tag, kKindTags));
  return static_cast<std::size_t>(kind);
}

Result<std::size_t> read_tag_value(const json::Value& v) {
  // An empty context is passed, so tag errors carry no outer context.
  auto tag = json::value_str(v, {}, kTagExpected);
  if (!tag) return std::unexpected(std::move(tag.error()));
  const int kind = find_kind(*tag);
  if (kind < 0) return fail(json::unknown_variant(*tag, kKindTags));
  return static_cast<std::size_t>(kind);
}

}  // namespace

// This returns the tag of the active alternative, since the sizes of the tag list and the variant
// are tied by the static_assert.
std::string_view command_action_kind(const CommandActionSpec& action) { return kKindTags[action.index()]; }

// Errors of the tag come first. The other members are only checked for their
// syntax while the container is read; once the tag is known, the values of the
// kind's fields are read and every other member stays unread. Errors of the
// kind's fields are placed at the closing bracket.
Result<CommandActionSpec> CommandActionSpecCodec::read_text(json::TextReader& r) {
  // The check is against the first character after whitespace: nothing left means end of input,
  // and anything other than { or [ is the wrong type.
  const auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '{' && *c != '[') return r.fail_invalid_type(kActionExpected);
  const bool object = *c == '{';
  const char close = object ? '}' : ']';
  if (auto st = r.enter(); !st) return std::unexpected(std::move(st.error()));
  std::optional<std::size_t> kind;
  // Each member after the tag: its key (empty in the array form) and where
  // its value lies in the text.
  struct Kept {
    std::string key;
    std::size_t begin = 0;
  };
  // kept is not touched after Members is filled, because members.keys views into these strings.
  std::vector<Kept> kept;
  // peek_ws runs first so that the stored offset is the value's first character rather than
  // whitespace. skip_value only steps over the value without decoding it.
  auto keep = [&](std::string key) -> Status {
    r.peek_ws();
    kept.push_back({std::move(key), r.offset()});
    return r.skip_value();
  };
  bool first = true;
  if (object) {
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      // The tag is decoded as soon as it is met, wherever it lies. A second "kind" fails at its
      // key, before its value is parsed.
      if (**key == kTagKey) {
        if (kind) return r.fail_after_key(json::duplicate_field(kTagKey));
        if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
        auto tag = read_tag_text(r);
        if (!tag) return std::unexpected(std::move(tag.error()));
        kind = *tag;
        continue;
      }
      std::string name(**key);
      if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
      if (auto st = keep(std::move(name)); !st) return std::unexpected(std::move(st.error()));
    }
  } else {
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // The first element is the tag, so [] or an array whose first element is not a known tag
      // string fails here or at the missing-tag check.
      if (!kind) {
        auto tag = read_tag_text(r);
        if (!tag) return std::unexpected(std::move(tag.error()));
        kind = *tag;
        continue;
      }
      if (auto st = keep(std::string()); !st) return std::unexpected(std::move(st.error()));
    }
  }
  // An object or array without a tag, such as {} or [], fails here, placed at its closing bracket.
  if (!kind) return r.fail_closing(close, json::missing_field(kTagKey));
  // This is the offset just past the closing bracket. It is the point to return to after the
  // out-of-order field reads.
  const std::size_t end = r.offset();
  Members members{.text = &r};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A value the kind reads is first checked as a parser that builds a tree
    // would check it, so that its syntax errors keep their own place.
    if (kReadsMember[*kind](kept[i].key, i, object)) {
      r.seek(kept[i].begin);
      if (auto st = r.check_value(); !st) return std::unexpected(std::move(st.error()));
    }
    // Every kept member is recorded, read or not. In the array form the index i must stay equal to
    // the field position used by read_array_body.
    members.keys.push_back(kept[i].key);
    members.offsets.push_back(kept[i].begin);
  }
  // The form picks the table and the kind picks the entry.
  auto action = (object ? kObjectBody : kArrayBody)[*kind](members);
  // The reader returns past the container before reporting, so field errors land at the closing
  // bracket.
  r.seek(end);
  if (!action) return r.fail_closing(close, action.error());
  r.leave();
  if (auto st = object ? r.end_object() : r.end_array(); !st) return std::unexpected(std::move(st.error()));
  return action;
}

// In the object form the tag is found by key, so its place among the members does not matter. Tag
// errors come before any field is read.
Result<CommandActionSpec> CommandActionSpecCodec::read_value(const json::Value& v, json::ValueContext ctx) {
  Members members;
  auto add = [&](std::string_view key, const json::Value& value) {
    members.keys.push_back(key);
    members.values.push_back(&value);
  };
  if (v.is_object()) {
    const auto tag = v.find(std::string(kTagKey));
    if (tag == v.end()) return fail(json::missing_field(kTagKey));
    auto kind = read_tag_value(*tag);
    if (!kind) return std::unexpected(std::move(kind.error()));
    for (const auto& [key, member] : v.items()) {
      if (key != kTagKey) add(key, member);
    }
    return kObjectBody[*kind](members);
  }
  if (v.is_array()) {
    // An empty array has no tag, so it fails as a missing "kind".
    if (v.empty()) return fail(json::missing_field(kTagKey));
    auto kind = read_tag_value(v[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Array members have empty keys. Element i (from 1) becomes member i-1 and so fills field i-1.
    for (std::size_t i = 1; i < v.size(); ++i) add({}, v[i]);
    return kArrayBody[*kind](members);
  }
  // Any other JSON type fails with the action's expected-type text, using the caller's context.
  return json::fail_invalid_type(v, kActionExpected, ctx);
}

// Output is always the object form, with the tag first and then every field of the kind in table
// order, including default ones. For example, a ClipboardAction is written as
// {"kind":"clipboard"}.
void CommandActionSpecCodec::write(json::Writer& w, const CommandActionSpec& action) {
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        w.begin_object();
        w.key(kTagKey);
        w.string(command_action_kind(action));
        for (const auto& f : kind_def<T>().fields()) {
          w.key(f.key);
          f.write(w, body);
        }
        w.end_object();
      },
      action);
}

// Every flag carries keep_default, so an empty object reads as a default-constructed
// CommandContextConfig.
const json::RecordDef<CommandContextConfig>& command_context_config_def() {
  using R = CommandContextConfig;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"CommandContextConfig", {
      field<&R::include_selection, Bool>("include_selection").or_default(keep),
      field<&R::include_clipboard, Bool>("include_clipboard").or_default(keep),
      field<&R::include_app, Bool>("include_app").or_default(keep),
      field<&R::include_url, Bool>("include_url").or_default(keep),
  }};
  return def;
}

// id and name have no keep_default rule. The action accepts either the object or the array form
// and is written back as an object.
const json::RecordDef<VoiceCommandItem>& voice_command_item_def() {
  using R = VoiceCommandItem;
  constexpr auto keep = &keep_default<R>;
  static const json::RecordDef<R> def{"VoiceCommandItem", {
      field<&R::id, Str>("id"),
      field<&R::name, Str>("name"),
      field<&R::description, Str>("description").or_default(keep),
      field<&R::icon, Str>("icon").or_default(keep),
      field<&R::category, CommandCategoryCodec>("category").or_default(keep),
      field<&R::is_builtin, Bool>("is_builtin").or_default(keep),
      field<&R::enabled, Bool>("enabled").or_default(keep),
      field<&R::triggers, json::ListCodec<Str>>("triggers").or_default(keep),
      field<&R::trigger_match, TriggerMatchKindCodec>("trigger_match").or_default(keep),
      field<&R::selection_requirement, SelectionRequirementCodec>("selection_requirement").or_default(keep),
      field<&R::context, CommandContextConfigCodec>("context").or_default(keep),
      field<&R::action, CommandActionSpecCodec>("action").or_default(keep),
      field<&R::delivery, CommandDeliveryModeCodec>("delivery").or_default(keep),
      field<&R::created_at, Str>("created_at").or_default(keep),
      field<&R::updated_at, Str>("updated_at").or_default(keep),
  }};
  return def;
}

// Reading starts at the reader's current position, through the record codec.
Result<VoiceCommandItem> deserialize_voice_command_item_from_text(json::TextReader& r) {
  return VoiceCommandItemCodec::read_text(r);
}

void serialize_voice_command_item_pretty(const VoiceCommandItem& item, std::string& out) {
  // The Layout value alone separates this writer from the compact one below.
  json::Writer w(out, json::Layout::Pretty);
  VoiceCommandItemCodec::write(w, item);
}

void serialize_voice_command_item_compact(const VoiceCommandItem& item, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  VoiceCommandItemCodec::write(w, item);
}

}  // namespace dikto::config

namespace dikto::json {

// These explicit instantiations match the extern template declarations in records.hpp for the two
// tables defined in this file.
template struct RecordCodec<config::CommandContextConfig, &config::command_context_config_def>;
template struct RecordCodec<config::VoiceCommandItem, &config::voice_command_item_def>;

}  // namespace dikto::json
