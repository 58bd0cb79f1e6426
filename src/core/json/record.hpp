#pragma once
// Field tables: a record is declared once, as its name and its fields in
// declaration order (key, codec, what an absent key gives, whether and when it
// is written), and that one table gives
//   - the text reader (object form by key, positional form by array),
//   - the parsed-value reader (object and array forms),
//   - the indented and compact writers.
//
//   const json::RecordDef<Rule>& rule_def() {
//     static const json::RecordDef<Rule> def{"Rule", {
//         json::field<&Rule::pattern, json::StringCodec>("pattern"),
//         json::field<&Rule::is_regex, json::BoolCodec>("is_regex").or_value<true>(),
//         json::field<&Rule::note, json::OptionalCodec<json::StringCodec>>("note")
//             .none_when_absent().omit_if_empty(),
//     }};
//     return def;
//   }
//   using RuleCodec = json::RecordCodec<Rule, &rule_def>;
//
// Rules shared by every record: keys match byte for byte (and the aliases a
// field lists); unknown keys are skipped; a field filled twice is "duplicate
// field"; after the members each absent field takes its default or is "missing
// field" in declaration order; positional elements fill the fields in order and
// a missing one without a default is "invalid length i, expected struct X with N
// elements"; null is a value, never an absence.

#include "core/json/codecs.hpp"

#include <array>
#include <bitset>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::json {

enum class Absent : std::uint8_t {
  Required,  // object: "missing field"; array: "invalid length"
  Default,   // both forms take the default
  None,      // object: the empty value (none); array: must be present
};

template <class Rec>
struct FieldDef {
  std::string_view key;
  std::array<std::string_view, 3> aliases{};
  Absent absent = Absent::Required;
  bool read = true;     // false: output only, its key is an unknown key
  bool written = true;  // false: input only, never written
  Status (*read_text)(TextReader&, Rec&) = nullptr;
  Status (*read_value)(const Value&, Rec&, ValueContext) = nullptr;
  void (*write)(Writer&, const Rec&) = nullptr;
  void (*fill_default)(Rec&) = nullptr;
  bool (*omit)(const Rec&) = nullptr;  // left out of the output when true

  bool matches(std::string_view name) const {
    if (name.size() == key.size() && name == key) return true;
    for (auto alias : aliases) {
      if (!alias.empty() && alias == name) return true;
    }
    return false;
  }
};

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
bool is_empty_value(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return value.empty();
  }
}

template <auto Member, class C>
class FieldBuilder {
 public:
  using Rec = typename MemberTraits<decltype(Member)>::record;
  using T = typename MemberTraits<decltype(Member)>::type;

  constexpr explicit FieldBuilder(std::string_view key) {
    def_.key = key;
    def_.read_text = &read_text;
    def_.read_value = &read_value;
    def_.write = &write;
  }

  constexpr FieldBuilder required() const { return with(Absent::Required, nullptr); }
  // Absent: the member's empty value (T{}).
  constexpr FieldBuilder or_empty() const { return with(Absent::Default, &reset); }
  // Absent: the constant V (an integer, boolean or enumeration; for a
  // floating default use or_default, which every compiler takes).
  template <auto V>
  constexpr FieldBuilder or_value() const {
    return with(Absent::Default, [](Rec& rec) { rec.*Member = V; });
  }
  // Absent: whatever fill puts in (for defaults that are built).
  constexpr FieldBuilder or_default(void (*fill)(Rec&)) const { return with(Absent::Default, fill); }
  // An optional field without a stated default: none when its key is absent,
  // but it must be present in the positional form.
  constexpr FieldBuilder none_when_absent() const { return with(Absent::None, &reset); }
  constexpr FieldBuilder omit_if_empty() const {
    FieldBuilder b = *this;
    b.def_.omit = [](const Rec& rec) { return is_empty_value(rec.*Member); };
    return b;
  }
  constexpr FieldBuilder omit_if(bool (*omit)(const Rec&)) const {
    FieldBuilder b = *this;
    b.def_.omit = omit;
    return b;
  }
  constexpr FieldBuilder never_written() const {
    FieldBuilder b = *this;
    b.def_.written = false;
    return b;
  }
  constexpr FieldBuilder write_only() const {
    FieldBuilder b = *this;
    b.def_.read = false;
    return b;
  }
  constexpr FieldBuilder alias(std::string_view name) const {
    FieldBuilder b = *this;
    for (auto& slot : b.def_.aliases) {
      if (slot.empty()) {
        slot = name;
        return b;
      }
    }
    std::abort();  // more aliases than a field can hold
  }

  constexpr operator FieldDef<Rec>() const { return def_; }  // NOLINT: implicit on purpose

 private:
  constexpr FieldBuilder with(Absent absent, void (*fill)(Rec&)) const {
    FieldBuilder b = *this;
    b.def_.absent = absent;
    b.def_.fill_default = fill;
    return b;
  }
  static void reset(Rec& rec) { rec.*Member = T{}; }
  static Status read_text(TextReader& r, Rec& rec) {
    auto v = C::read_text(r);
    if (!v) return std::unexpected(std::move(v.error()));
    rec.*Member = std::move(*v);
    return {};
  }
  static Status read_value(const Value& v, Rec& rec, ValueContext ctx) {
    auto x = C::read_value(v, ctx);
    if (!x) return std::unexpected(std::move(x.error()));
    rec.*Member = std::move(*x);
    return {};
  }
  static void write(Writer& w, const Rec& rec) { C::write(w, rec.*Member); }

  FieldDef<Rec> def_{};
};

template <auto Member, class C>
constexpr FieldBuilder<Member, C> field(std::string_view key) {
  return FieldBuilder<Member, C>(key);
}

inline constexpr std::size_t kMaxFields = 256;
inline constexpr int kIgnoredKey = -1;

template <class Rec>
class RecordDef {
 public:
  RecordDef(std::string_view name, std::initializer_list<FieldDef<Rec>> fields)
      : name_(name), fields_(fields), expected_(struct_expected(name)) {
    if (fields_.size() > kMaxFields) std::abort();
    for (const auto& f : fields_) read_count_ += f.read ? 1 : 0;
    expected_length_ = struct_length_expected(name, read_count_);
  }

  std::string_view name() const { return name_; }
  const std::vector<FieldDef<Rec>>& fields() const { return fields_; }
  // "struct X" and "struct X with N elements".
  const std::string& expected() const { return expected_; }
  const std::string& expected_length() const { return expected_length_; }
  std::size_t read_count() const { return read_count_; }

  // The field that a key fills (by its key or an alias), or kIgnoredKey.
  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].read && fields_[i].matches(key)) return static_cast<int>(i);
    }
    return kIgnoredKey;
  }

 private:
  std::string_view name_;
  std::vector<FieldDef<Rec>> fields_;
  std::string expected_;
  std::string expected_length_;
  std::size_t read_count_ = 0;
};

// --- from text ----------------------------------------------------------------

// The members of an object, the read position just after "{"; returns with the
// position on the closing "}" (not consumed).
template <class Rec>
Result<Rec> read_map_text(TextReader& r, const RecordDef<Rec>& def) {
  Rec rec{};
  std::bitset<kMaxFields> seen;
  const auto& fields = def.fields();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const int index = def.find(**key);
    if (index == kIgnoredKey) {
      if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
      if (auto st = r.skip_value(); !st) return std::unexpected(std::move(st.error()));
      continue;
    }
    const auto& field = fields[static_cast<std::size_t>(index)];
    if (seen[static_cast<std::size_t>(index)]) return r.fail_after_key(duplicate_field(field.key));
    if (auto st = r.colon(); !st) return std::unexpected(std::move(st.error()));
    if (auto st = field.read_text(r, rec); !st) return std::unexpected(std::move(st.error()));
    seen[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    if (!field.read || seen[i]) continue;
    if (field.absent == Absent::Required) return r.fail_closing('}', missing_field(field.key));
    field.fill_default(rec);
  }
  return rec;
}

// The elements of the positional form, the read position just after "[";
// returns with the position before the closing "]" or a surplus element.
template <class Rec>
Result<Rec> read_seq_text(TextReader& r, const RecordDef<Rec>& def) {
  Rec rec{};
  bool first = true;
  bool ended = false;
  std::size_t position = 0;
  for (const auto& field : def.fields()) {
    if (!field.read) continue;
    if (!ended) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      ended = !*more;
    }
    if (!ended) {
      if (auto st = field.read_text(r, rec); !st) return std::unexpected(std::move(st.error()));
    } else if (field.absent == Absent::Default) {
      field.fill_default(rec);
    } else {
      return r.fail_closing(']', invalid_length(position, def.expected_length()));
    }
    ++position;
  }
  return rec;
}

// A record as an object or a positional array, at the read position.
template <class Rec>
Result<Rec> read_record_text(TextReader& r, const RecordDef<Rec>& def) {
  const auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '{' && *c != '[') return r.fail_invalid_type(def.expected());
  if (auto st = r.enter(); !st) return std::unexpected(std::move(st.error()));
  auto rec = *c == '{' ? read_map_text(r, def) : read_seq_text(r, def);
  if (!rec) return rec;
  r.leave();
  if (auto st = *c == '{' ? r.end_object() : r.end_array(); !st) return std::unexpected(std::move(st.error()));
  return rec;
}

// --- from parsed values -------------------------------------------------------

template <class Rec>
Result<Rec> read_map_value(const Value& object, const RecordDef<Rec>& def, ValueContext ctx = {}) {
  Rec rec{};
  std::bitset<kMaxFields> seen;
  const auto& fields = def.fields();
  auto st = for_each_member(object, [&](std::string_view key, const Value& value) -> Status {
    const int index = def.find(key);
    if (index == kIgnoredKey) return {};
    const auto& field = fields[static_cast<std::size_t>(index)];
    // Only a key and one of its aliases can meet here.
    if (seen[static_cast<std::size_t>(index)]) return fail(duplicate_field(field.key));
    if (auto s = field.read_value(value, rec, ctx); !s) return s;
    seen[static_cast<std::size_t>(index)] = true;
    return {};
  });
  if (!st) return std::unexpected(std::move(st.error()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    if (!field.read || seen[i]) continue;
    if (field.absent == Absent::Required) return fail(missing_field(field.key));
    field.fill_default(rec);
  }
  return rec;
}

template <class Rec>
Result<Rec> read_seq_value(const Value& array, const RecordDef<Rec>& def, ValueContext ctx = {}) {
  Rec rec{};
  const std::size_t size = array_size(array);
  std::size_t position = 0;
  for (const auto& field : def.fields()) {
    if (!field.read) continue;
    if (position < size) {
      if (auto st = field.read_value(array_at(array, position), rec, ctx); !st) {
        return std::unexpected(std::move(st.error()));
      }
    } else if (field.absent == Absent::Default) {
      field.fill_default(rec);
    } else {
      return fail(invalid_length(position, def.expected_length()));
    }
    ++position;
  }
  if (size > position) return fail(invalid_length(size, "fewer elements in array"));
  return rec;
}

// An object or a positional array; ctx names null for this record's own
// members (nested records use the default again).
template <class Rec>
Result<Rec> read_record_value(const Value& value, const RecordDef<Rec>& def, ValueContext ctx = {}) {
  if (is_object(value)) return read_map_value(value, def, ctx);
  if (is_array(value)) return read_seq_value(value, def, ctx);
  return fail_invalid_type(value, def.expected(), ctx);
}

// --- writing ------------------------------------------------------------------

template <class Rec>
void write_record(Writer& w, const Rec& rec, const RecordDef<Rec>& def) {
  w.begin_object();
  for (const auto& field : def.fields()) {
    if (!field.written || (field.omit && field.omit(rec))) continue;
    w.key(field.key);
    field.write(w, rec);
  }
  w.end_object();
}

// The codec of a record, for use as a field of another record or in a list.
template <class Rec, const RecordDef<Rec>& (*Def)()>
struct RecordCodec {
  using type = Rec;
  static Result<Rec> read_text(TextReader& r) { return read_record_text(r, Def()); }
  // The caller's context names a value of the wrong kind; the record's own
  // members start afresh with the default.
  static Result<Rec> read_value(const Value& v, ValueContext ctx) {
    if (!is_object(v) && !is_array(v)) return fail_invalid_type(v, Def().expected(), ctx);
    return read_record_value(v, Def());
  }
  static void write(Writer& w, const Rec& rec) { write_record(w, rec, Def()); }
};

}  // namespace dikto::json
