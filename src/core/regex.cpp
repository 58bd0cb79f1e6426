#include "core/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"

// How the pattern reaches RE2
// ---------------------------
// The pattern is parsed into a small tree and written back out in RE2 syntax:
//  * \d \w \s (and \D \W \S) become Unicode classes: \p{Nd}; letters, marks,
//    decimal digits and connector punctuation; the White_Space property.
//  * Capture groups are written unnamed (names are kept here) because the
//    rewriting below may copy a group; each user group maps to its RE2 copies.
//  * Syntax RE2 lacks or would read differently (back-references, look-around,
//    atomic groups, possessive or "{,n}" repetitions, \Z) is refused.
//
// \b and \B are where RE2 differs most: its \b only knows ASCII word
// characters. A boundary is a question about the character before and the
// character after a position, and the pattern often fixes one or both of them:
// in "\bcat\b" the first \b is followed by 'c', a word character, and preceded
// by whatever stands before the match. So for each \b we look at its neighbours
// in the tree (through zero-width items, and through optional items as long
// as every way gives the same kind):
//  * both neighbours belong to the pattern and their kind (word or not) is
//    known: the boundary is always or never true and is written as nothing or
//    as a class that matches nothing;
//  * one neighbour lies outside the match (the \b starts or ends a top-level
//    alternative) and the other is known: the boundary reduces to a test of one
//    subject character just before the match or just after it. Such a test is
//    written as a consumed character (a prefix or suffix class) with empty
//    marker groups around the real match. Every alternative consumes the same
//    one character before it (any character when it has no test; the match
//    at offset 0 goes through a separate \A branch), so RE2's leftmost-first
//    choice is the same as that of a backtracking engine with look-behind.
//    The suffix is the last thing consumed, so it only filters RE2's preferred
//    path exactly as a look-ahead would. Searching resumes one character
//    before the wanted start so the prefix can see the previous character.
//  * anything else (a \b next to "." or a class mixing both kinds, inside a
//    repeated or optional group, ...) goes to a second engine: PCRE2, with
//    every \b written as look-around over the same word class, compiled to
//    machine code and bounded by match and depth limits (a limit reached
//    counts as no match, with one warning). RE2 still checks the rest of the
//    pattern first, so that what it refuses stays refused.
// Apart from that second engine, the result runs in RE2's linear time.

namespace dikto::regex {

namespace {

constexpr std::string_view kWordBody = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceBody =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";
constexpr std::string_view kNever = "[^\\x{0}-\\x{10FFFF}]";

enum class Wordness { Word, NonWord, Unknown, Subject };

icu::UnicodeSet frozen_set(const char16_t* pattern) {
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeSet s(icu::UnicodeString(pattern), st);
  s.freeze();
  return s;
}

const icu::UnicodeSet& word_set() {
  static const icu::UnicodeSet set = frozen_set(u"[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]");
  return set;
}

const icu::UnicodeSet& space_set() {
  static const icu::UnicodeSet set = frozen_set(u"[\\p{White_Space}]");
  return set;
}

const icu::UnicodeSet& digit_set() {
  static const icu::UnicodeSet set = frozen_set(u"[\\p{Nd}]");
  return set;
}

bool is_word_char(char32_t c) { return word_set().contains(static_cast<UChar32>(c)); }

Wordness wordness_of(const icu::UnicodeSet& s) {
  if (s.isEmpty()) return Wordness::Unknown;
  if (word_set().containsAll(s)) return Wordness::Word;
  if (word_set().containsNone(s)) return Wordness::NonWord;
  return Wordness::Unknown;
}

// RE2 class body of every code point outside the set (used for \W and \S
// inside a bracket class, where a negated class cannot be nested).
icu::UnicodeSet complement_of(const icu::UnicodeSet& set) {
  icu::UnicodeSet c;  // a copy of a frozen set would stay frozen
  c.addAll(set);
  c.complement();
  return c;
}

std::string complement_body(const icu::UnicodeSet& set) {
  const icu::UnicodeSet c = complement_of(set);
  std::string out;
  for (int32_t i = 0; i < c.getRangeCount(); ++i) {
    const UChar32 lo = c.getRangeStart(i), hi = c.getRangeEnd(i);
    out += fmt::format("\\x{{{:X}}}", lo);
    if (hi != lo) out += fmt::format("-\\x{{{:X}}}", hi);
  }
  return out;
}

const std::string& not_word_body() {
  static const std::string s = complement_body(word_set());
  return s;
}

const std::string& not_space_body() {
  static const std::string s = complement_body(space_set());
  return s;
}

std::string literal_text(char32_t c) {
  if (c < 0x80) {
    const char ch = static_cast<char>(c);
    if (c < 0x20 || c == 0x7F) return fmt::format("\\x{{{:X}}}", static_cast<unsigned>(c));
    if (std::string_view("\\.+*?()|[]{}^$#&-~/").find(ch) != std::string_view::npos) {
      return std::string{'\\', ch};
    }
    return std::string(1, ch);
  }
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// ---- the tree ----

struct Item;
using Seq = std::vector<Item>;

enum class Kind { Atom, Assert, Boundary, Flags, Group };

struct Item {
  Kind kind = Kind::Atom;
  std::string text;                 // RE2 text of an atom or assertion; flags text
  Wordness word = Wordness::Unknown;  // of an atom
  bool negated = false;             // \B
  std::vector<Seq> alts;            // of a group
  int capture = 0;                  // user group number, 0 = not capturing
  std::string group_flags;          // "i" for "(?i:...)"
  std::string quant;                // RE2 text of the quantifier
  int qmin = 1, qmax = 1;           // qmax -1: unbounded
  std::size_t offset = 0;           // in the pattern, for errors
};

class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  Result<std::vector<Seq>> parse() {
    auto alts = alternation();
    if (!alts) return alts;
    if (pos_ < p_.size()) return error("unmatched ')'", pos_);
    return alts;
  }

  int groups() const { return groups_; }
  std::map<std::string, int, std::less<>> names;

 private:
  std::unexpected<std::string> error(std::string_view what, std::size_t at) const {
    return fail(fmt::format("{} at offset {}", what, at));
  }

  bool at_end() const { return pos_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  bool starts(std::string_view s) const { return p_.substr(pos_).starts_with(s); }

  char32_t next_code_point() {
    const text::Decoded d = text::decode_utf8_at(p_, pos_);
    pos_ += d.length;
    return d.code_point;
  }

  Result<std::vector<Seq>> alternation() {
    std::vector<Seq> alts;
    for (;;) {
      auto seq = sequence();
      if (!seq) return std::unexpected(std::move(seq.error()));
      alts.push_back(std::move(*seq));
      if (peek() != '|' || at_end()) break;
      ++pos_;
    }
    return alts;
  }

  Result<Seq> sequence() {
    Seq seq;
    while (!at_end() && peek() != '|' && peek() != ')') {
      if (starts("\\Q")) {
        // Literal text up to \E; a repetition after it applies to its last character.
        const std::size_t end = p_.find("\\E", pos_ + 2);
        const std::size_t stop = end == std::string_view::npos ? p_.size() : end;
        const std::size_t before = seq.size();
        pos_ += 2;
        while (pos_ < stop) {
          const std::size_t at = pos_;
          seq.push_back(literal(next_code_point(), at));
        }
        if (end != std::string_view::npos) pos_ += 2;
        if (seq.size() > before) {
          if (Status q = quantifier(seq.back()); !q) return std::unexpected(std::move(q.error()));
        }
        continue;
      }
      auto item = atom();
      if (!item) return std::unexpected(std::move(item.error()));
      if (item->kind == Kind::Flags && item->text.empty()) continue;  // \E and friends
      if (Status q = quantifier(*item); !q) return std::unexpected(std::move(q.error()));
      seq.push_back(std::move(*item));
    }
    return seq;
  }

  // Reads "{n}", "{n,}" or "{n,m}" at pos_; nullopt (pos_ unchanged) when the
  // brace does not start a repetition and is therefore a literal.
  std::optional<std::pair<int, int>> braces() {
    std::size_t i = pos_ + 1;
    auto number = [&](int& out) {
      const std::size_t start = i;
      long v = 0;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
        v = v * 10 + (p_[i] - '0');
        if (v > 100000) v = 100000;
        ++i;
      }
      out = static_cast<int>(v);
      return i > start;
    };
    int lo = 0, hi = 0;
    if (!number(lo)) return std::nullopt;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      return std::pair{lo, lo};
    }
    if (i >= p_.size() || p_[i] != ',') return std::nullopt;
    ++i;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      return std::pair{lo, -1};
    }
    if (!number(hi) || i >= p_.size() || p_[i] != '}') return std::nullopt;
    pos_ = i + 1;
    return std::pair{lo, hi};
  }

  Status quantifier(Item& item) {
    const std::size_t start = pos_;
    const char c = peek();
    int lo = 1, hi = 1;
    if (c == '*') {
      lo = 0, hi = -1, ++pos_;
    } else if (c == '+') {
      lo = 1, hi = -1, ++pos_;
    } else if (c == '?') {
      lo = 0, hi = 1, ++pos_;
    } else if (c == '{') {
      if (starts("{,")) return error("a repetition \"{,n}\" is read differently by different engines; write {0,n}", pos_);
      auto b = braces();
      if (!b) return ok();
      std::tie(lo, hi) = *b;
      if (hi >= 0 && hi < lo) return error("bad repetition: the maximum is below the minimum", start);
      if (lo > 1000 || hi > 1000) return error("bad repetition: more than 1000", start);
    } else {
      return ok();
    }
    if (peek() == '?') {
      ++pos_;
    } else if (peek() == '+') {
      return error("possessive repetitions are not supported", pos_);
    }
    if (peek() == '*' || peek() == '+' || peek() == '?' || (peek() == '{' && braces_ahead())) {
      return error("bad repetition: a repetition of a repetition", pos_);
    }
    if (item.kind == Kind::Flags) return error("missing argument to repetition operator", start);
    item.quant = std::string(p_.substr(start, pos_ - start));
    item.qmin = lo;
    item.qmax = hi;
    return ok();
  }

  bool braces_ahead() {
    const std::size_t save = pos_;
    const bool yes = braces().has_value();
    pos_ = save;
    return yes;
  }

  static Item atom_item(std::string text, Wordness w, std::size_t at) {
    Item it;
    it.kind = Kind::Atom;
    it.text = std::move(text);
    it.word = w;
    it.offset = at;
    return it;
  }

  static Item literal(char32_t c, std::size_t at) {
    return atom_item(literal_text(c), is_word_char(c) ? Wordness::Word : Wordness::NonWord, at);
  }

  Result<Item> atom() {
    const std::size_t at = pos_;
    const char c = peek();
    switch (c) {
      case '(': return group();
      case '[': return bracket();
      case '.': ++pos_; return atom_item(".", Wordness::Unknown, at);
      case '^':
      case '$': {
        ++pos_;
        Item it;
        it.kind = Kind::Assert;
        it.text = std::string(1, c);
        it.offset = at;
        return it;
      }
      case '*':
      case '+':
      case '?': return error("missing argument to repetition operator", at);
      case '{':
        if (starts("{,") || braces_ahead()) return error("missing argument to repetition operator", at);
        ++pos_;
        return literal('{', at);
      case '\\': return escape();
      default: {
        const char32_t cp = next_code_point();
        return literal(cp, at);
      }
    }
  }

  Result<Item> group() {
    const std::size_t at = pos_;
    if (++depth_ > kMaxDepth) return error("groups nested too deeply", at);
    ++pos_;  // '('
    Item g;
    g.kind = Kind::Group;
    g.offset = at;
    if (peek() == '?') {
      ++pos_;
      if (starts("=") || starts("!") || starts("<=") || starts("<!")) {
        return error("look-around is not supported", at);
      }
      if (starts(">")) return error("atomic groups are not supported", at);
      if (starts("#")) return error("comments are not supported", at);
      if (starts("P=") || starts("P>") || starts("&") || starts("R") || starts("(")) {
        return error("back-references, recursion and conditionals are not supported", at);
      }
      if (starts("P<") || starts("<")) {
        pos_ += peek() == 'P' ? 2 : 1;
        const std::size_t name_start = pos_;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++pos_;
        const std::string name(p_.substr(name_start, pos_ - name_start));
        if (name.empty() || peek() != '>' || std::isdigit(static_cast<unsigned char>(name[0]))) {
          return error("invalid capture group name", at);
        }
        ++pos_;
        g.capture = ++groups_;
        if (!names.emplace(name, g.capture).second) return error("duplicate capture group name", at);
      } else {
        const std::size_t flags_start = pos_;
        while (!at_end() && std::string_view("imsU-").find(peek()) != std::string_view::npos) ++pos_;
        const std::string flags(p_.substr(flags_start, pos_ - flags_start));
        if (peek() == ')') {
          ++pos_;
          if (flags.empty() || flags.back() == '-') return error("invalid inline flags", at);
          Item f;
          f.kind = Kind::Flags;
          f.text = "(?" + flags + ")";
          f.offset = at;
          return f;
        }
        if (peek() != ':') {
          return error(at_end() ? "missing ')'" : "unknown or unsupported group or flag", at_end() ? at : pos_);
        }
        ++pos_;
        if (!flags.empty() && flags.back() == '-') return error("invalid inline flags", at);
        g.group_flags = flags;
        g.capture = -1;  // not capturing
      }
    } else {
      g.capture = ++groups_;
    }
    auto alts = alternation();
    if (!alts) return std::unexpected(std::move(alts.error()));
    if (peek() != ')' || at_end()) return error("missing ')'", at);
    ++pos_;
    --depth_;
    g.alts = std::move(*alts);
    return g;
  }

  Result<Item> escape() {
    const std::size_t at = pos_;
    ++pos_;  // '\'
    if (at_end()) return error("trailing backslash", at);
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'd': return atom_item("\\p{Nd}", Wordness::Word, at);
      case 'D': return atom_item("\\P{Nd}", Wordness::Unknown, at);
      case 'w': return atom_item(fmt::format("[{}]", kWordBody), Wordness::Word, at);
      case 'W': return atom_item(fmt::format("[^{}]", kWordBody), Wordness::NonWord, at);
      case 's': return atom_item(fmt::format("[{}]", kSpaceBody), Wordness::NonWord, at);
      case 'S': return atom_item(fmt::format("[^{}]", kSpaceBody), Wordness::Unknown, at);
      case 'b':
      case 'B': {
        Item it;
        it.kind = Kind::Boundary;
        it.negated = c == 'B';
        it.offset = at;
        return it;
      }
      case 'A':
      case 'z': {
        Item it;
        it.kind = Kind::Assert;
        it.text = std::string{'\\', c};
        it.offset = at;
        return it;
      }
      case 'Z': return error("\\Z is not supported; use \\z or $", at);
      case 'k':
      case 'g': return error("back-references are not supported", at);
      case 'C': return error("\\C (any byte) is not supported", at);
      case 'E': {
        Item none;
        none.kind = Kind::Flags;  // a stray \E means nothing
        return none;
      }
      case 'p':
      case 'P': {
        auto body = property(at);
        if (!body) return std::unexpected(std::move(body.error()));
        return atom_item(*body, unicode_class_wordness(*body), at);
      }
      case 'x': {
        auto cp = hex_escape(at);
        if (!cp) return std::unexpected(std::move(cp.error()));
        return literal(*cp, at);
      }
      case 'n': return literal('\n', at);
      case 't': return literal('\t', at);
      case 'r': return literal('\r', at);
      case 'f': return literal('\f', at);
      case 'v': return literal('\v', at);
      case 'a': return literal('\a', at);
      default:
        break;
    }
    if (c >= '1' && c <= '9') return error("back-references are not supported", at);
    if (static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c))) {
      return literal(static_cast<char32_t>(c), at);
    }
    // Anything else (\0, \h, \R, \X, \cX, \e, \uXXXX...): RE2 either reads it
    // like the usual engines or refuses it with its own message.
    pos_ = at + 1;
    const char32_t cp = next_code_point();
    std::string t = "\\";
    text::append_utf8(t, cp);
    return atom_item(t, Wordness::Unknown, at);
  }

  // After "\p" or "\P" (the escape began at `at`): "X" or "{Name}"; the whole escape.
  Result<std::string> property(std::size_t at) {
    std::size_t end = pos_ + 1;
    if (peek() == '{') {
      end = p_.find('}', pos_);
      if (end == std::string_view::npos) return error("missing '}' in a Unicode class", at);
      ++end;
    }
    if (end > p_.size()) return error("incomplete Unicode class", at);
    pos_ = end;
    return std::string(p_.substr(at, end - at));
  }

  // After "\x": "HH" or "{H...}".
  Result<char32_t> hex_escape(std::size_t at) {
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    char32_t v = 0;
    if (peek() == '{') {
      ++pos_;
      std::size_t n = 0;
      while (!at_end() && hex(peek()) >= 0) {
        v = v * 16 + static_cast<char32_t>(hex(peek()));
        if (v > 0x10FFFF) return error("invalid \\x escape: above U+10FFFF", at);
        ++pos_, ++n;
      }
      if (n == 0 || peek() != '}') return error("invalid \\x escape", at);
      ++pos_;
      return v;
    }
    if (hex(peek()) < 0 || hex(peek(1)) < 0) return error("invalid \\x escape", at);
    v = static_cast<char32_t>(hex(peek()) * 16 + hex(peek(1)));
    pos_ += 2;
    return v;
  }

  static Wordness unicode_class_wordness(const std::string& body) {
    icu::UnicodeSet s;
    if (!unicode_class_set(body, s)) return Wordness::Unknown;
    return wordness_of(s);
  }

  // The set of "\p{X}" / "\pX" / "\P..." through ICU's property names.
  static bool unicode_class_set(const std::string& body, icu::UnicodeSet& out) {
    UErrorCode st = U_ZERO_ERROR;
    icu::UnicodeString pat = icu::UnicodeString::fromUTF8("[" + body + "]");
    out.applyPattern(pat, st);
    return U_SUCCESS(st);
  }

  // A bracket class, with \d \w \s and their negations in Unicode meaning.
  // Its set is computed alongside so a \b next to it knows its kind.
  Result<Item> bracket() {
    const std::size_t at = pos_;
    ++pos_;  // '['
    std::string out = "[";
    const bool negate = peek() == '^';
    if (negate) {
      out += '^';
      ++pos_;
    }
    icu::UnicodeSet set;
    bool set_known = true;
    bool first = true;
    char32_t range_low = 0;  // the last literal, when it may start a range
    bool have_low = false;
    bool in_range = false;
    for (;;) {
      if (at_end()) return error("missing ']'", at);
      const char c = peek();
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[' && peek(1) == ':') {
        const std::size_t end = p_.find(":]", pos_ + 2);
        if (end == std::string_view::npos) return error("missing ':]'", pos_);
        out += p_.substr(pos_, end + 2 - pos_);
        pos_ = end + 2;
        set_known = false;
        have_low = false;
        continue;
      }
      if (c == '-' && have_low && !in_range && peek(1) != ']') {
        out += '-';
        ++pos_;
        in_range = true;
        continue;
      }
      std::optional<char32_t> lit;
      if (c == '\\') {
        const std::size_t eat = pos_;
        ++pos_;
        if (at_end()) return error("trailing backslash", eat);
        const char e = peek();
        ++pos_;
        std::string body;
        const icu::UnicodeSet* add = nullptr;
        icu::UnicodeSet complement;
        switch (e) {
          case 'd': body = "\\p{Nd}"; add = &digit_set(); break;
          case 'D':
            body = "\\P{Nd}";
            complement = complement_of(digit_set());
            add = &complement;
            break;
          case 'w': body = std::string(kWordBody); add = &word_set(); break;
          case 'W':
            body = not_word_body();
            complement = complement_of(word_set());
            add = &complement;
            break;
          case 's': body = std::string(kSpaceBody); add = &space_set(); break;
          case 'S':
            body = not_space_body();
            complement = complement_of(space_set());
            add = &complement;
            break;
          case 'b': lit = 0x08; break;  // backspace inside a class
          case 'p':
          case 'P': {
            auto prop = property(eat);
            if (!prop) return std::unexpected(std::move(prop.error()));
            body = std::move(*prop);
            if (unicode_class_set(body, complement)) {
              add = &complement;
            } else {
              set_known = false;
            }
            break;
          }
          case 'x': {
            auto cp = hex_escape(eat);
            if (!cp) return std::unexpected(std::move(cp.error()));
            lit = *cp;
            break;
          }
          case 'n': lit = '\n'; break;
          case 't': lit = '\t'; break;
          case 'r': lit = '\r'; break;
          case 'f': lit = '\f'; break;
          case 'v': lit = '\v'; break;
          case 'a': lit = '\a'; break;
          default:
            if (e >= '1' && e <= '9') return error("back-references are not supported", eat);
            if (static_cast<unsigned char>(e) < 0x80 && std::ispunct(static_cast<unsigned char>(e))) {
              lit = static_cast<char32_t>(e);
            } else {
              pos_ = eat + 1;
              body = "\\";
              text::append_utf8(body, next_code_point());
              set_known = false;
            }
        }
        if (!lit) {
          if (in_range) return error("invalid character class range", eat);
          out += body;
          if (add != nullptr) set.addAll(*add);
          have_low = false;
          continue;
        }
      } else {
        lit = next_code_point();
      }
      out += literal_text(*lit);
      if (in_range) {
        if (*lit < range_low) return error("invalid character class range", pos_);
        set.add(static_cast<UChar32>(range_low), static_cast<UChar32>(*lit));
        in_range = false;
        have_low = false;
      } else {
        set.add(static_cast<UChar32>(*lit));
        range_low = *lit;
        have_low = true;
      }
    }
    out += ']';
    if (negate) set.complement();
    return atom_item(out, set_known ? wordness_of(set) : Wordness::Unknown, at);
  }

  static constexpr int kMaxDepth = 200;
  std::string_view p_;
  std::size_t pos_ = 0;
  int groups_ = 0;
  int depth_ = 0;
};

// ---- word-boundary analysis and writing out ----

// Flags and assertions consume nothing: the characters around them are those
// around the position they stand at, so the analysis looks through them.
bool zero_width(const Item& it) {
  return it.kind == Kind::Flags || it.kind == Kind::Assert || it.kind == Kind::Boundary;
}

Wordness combine(std::optional<Wordness> acc, Wordness w) { return !acc || *acc == w ? w : Wordness::Unknown; }

Wordness own_edge(const Item& it, bool forward);

// The kind of the next character consumed from item k on, walking forward or
// backward; `outside` when every item there may consume nothing.
Wordness scan(const Seq& s, std::ptrdiff_t k, bool forward, Wordness outside) {
  std::optional<Wordness> acc;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
  for (; k >= 0 && k < n; k += forward ? 1 : -1) {
    const Item& it = s[static_cast<std::size_t>(k)];
    if (zero_width(it)) continue;
    acc = combine(acc, own_edge(it, forward));
    if (*acc == Wordness::Unknown || it.qmin > 0) return *acc;
  }
  return combine(acc, outside);
}

// The kind of an item's first (forward) or last consumed character.
Wordness own_edge(const Item& it, bool forward) {
  if (it.kind == Kind::Atom) return it.word;
  if (it.kind != Kind::Group) return Wordness::Unknown;
  std::optional<Wordness> acc;
  for (const Seq& alt : it.alts) {
    const auto start = forward ? 0 : static_cast<std::ptrdiff_t>(alt.size()) - 1;
    acc = combine(acc, scan(alt, start, forward, Wordness::Unknown));
    if (*acc == Wordness::Unknown) break;
  }
  return acc.value_or(Wordness::Unknown);
}

struct EdgeTest {
  bool negated;    // \B
  Wordness inner;  // the kind of the match's own first/last character
};

struct AltInfo {
  std::optional<EdgeTest> before, after;
};

// The test a neighbour outside the match must pass: true when that neighbour
// must be a word character.
bool outside_must_be_word(const EdgeTest& t) { return (t.inner == Wordness::Word) == t.negated; }

// Text start or end counts as a non-word neighbour.
bool holds_at_text_edge(const EdgeTest& t) { return !outside_must_be_word(t); }

// How a writer writes \b and \B.
enum class Boundaries {
  Fold,        // reduced to what RE2 can run (see the top of this file), or failed
  Omit,        // left out: checks that RE2 accepts the rest of the pattern
  LookAround,  // as look-around over the word class, for the second engine
};

std::string word_class(bool word) { return (word ? "[" : "[^") + std::string(kWordBody) + "]"; }

// A boundary between two characters, either of which may be the text's edge.
std::string look_around(bool negated) {
  const std::string w = word_class(true);
  if (negated) return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

class Writer {
 public:
  explicit Writer(std::vector<AltInfo>& info, Boundaries boundaries = Boundaries::Fold)
      : info_(info), boundaries_(boundaries) {}

  // The user's group number -> its RE2 group numbers.
  std::vector<std::vector<int>> user_groups;
  int re2_groups = 0;

  Status seq(const Seq& s, std::size_t top, Wordness before, Wordness after, std::string& out) {
    for (std::size_t j = 0; j < s.size(); ++j) {
      const Item& it = s[j];
      const Wordness prev = neighbour(s, j, false, before);
      const Wordness next = neighbour(s, j, true, after);
      switch (it.kind) {
        case Kind::Atom:
        case Kind::Assert:
        case Kind::Flags:
          out += it.text;
          break;
        case Kind::Boundary:
          if (Status st = boundary(it, top, prev, next, out); !st) return st;
          break;
        case Kind::Group: {
          // Inside a repeated group the neighbours change between rounds;
          // the subject outside is only fixed for a plain group.
          const bool plain = it.qmax == 1 && it.qmin == 1 && it.alts.size() == 1;
          auto inner = [&](Wordness w) {
            if (it.qmax != 1) return Wordness::Unknown;
            if (w == Wordness::Subject && !plain) return Wordness::Unknown;
            return w;
          };
          if (it.capture > 0) {
            out += '(';
            if (user_groups.size() <= static_cast<std::size_t>(it.capture)) {
              user_groups.resize(static_cast<std::size_t>(it.capture) + 1);
            }
            user_groups[static_cast<std::size_t>(it.capture)].push_back(++re2_groups);
          } else {
            out += "(?" + it.group_flags + ":";
          }
          for (std::size_t a = 0; a < it.alts.size(); ++a) {
            if (a > 0) out += '|';
            if (Status st = seq(it.alts[a], top, inner(prev), inner(next), out); !st) return st;
          }
          out += ')';
          break;
        }
      }
      out += it.quant;
    }
    return ok();
  }

 private:
  static Wordness neighbour(const Seq& s, std::size_t j, bool forward, Wordness outside) {
    const auto k = static_cast<std::ptrdiff_t>(j) + (forward ? 1 : -1);
    return scan(s, k, forward, outside);
  }

  Status boundary(const Item& it, std::size_t top, Wordness prev, Wordness next, std::string& out) {
    if (boundaries_ == Boundaries::Omit) {
      out += "(?:)";
      return ok();
    }
    if (boundaries_ == Boundaries::LookAround) {
      out += look_around(it.negated);
      return ok();
    }
    // What cannot be folded fails: the pattern then goes to the second engine.
    if (!it.quant.empty()) return fail("a repeated boundary");
    const bool known_prev = prev == Wordness::Word || prev == Wordness::NonWord;
    const bool known_next = next == Wordness::Word || next == Wordness::NonWord;
    if (known_prev && known_next) {
      const bool boundary = prev != next;
      if (boundary == it.negated) out += kNever;
      return ok();
    }
    AltInfo& info = info_[top];
    if (prev == Wordness::Subject && known_next && !info.before) {
      info.before = EdgeTest{it.negated, next};
      return ok();
    }
    if (next == Wordness::Subject && known_prev && !info.after) {
      info.after = EdgeTest{it.negated, prev};
      return ok();
    }
    return fail("a boundary whose neighbours the pattern does not fix");
  }

  std::vector<AltInfo>& info_;
  Boundaries boundaries_;
};

}  // namespace

// ---- compiled form ----

namespace {

// One RE2 program with the bookkeeping to read a user's match out of it.
struct Program {
  std::unique_ptr<RE2> re;
  std::vector<std::vector<int>> user_groups;  // user group -> its RE2 copies
  std::vector<int> start_markers, end_markers;  // empty: the RE2 match's own edge
  bool consumes_prev = false;                   // each match eats the character before it

  std::optional<Match> run(std::string_view text, std::size_t start, RE2::Anchor anchor,
                           std::size_t groups) const;
};

// The second engine's program (see the top of this file).
struct LookAroundProgram {
  pcre2_code* code = nullptr;
  pcre2_match_context* limits = nullptr;
  std::vector<int> user_groups;  // user group -> its PCRE2 group
  std::string pattern;           // as the user wrote it, for the warning
  mutable std::atomic<bool> warned{false};

  LookAroundProgram() = default;
  LookAroundProgram(const LookAroundProgram&) = delete;
  LookAroundProgram& operator=(const LookAroundProgram&) = delete;
  ~LookAroundProgram() {
    pcre2_match_context_free(limits);
    pcre2_code_free(code);
  }

  std::optional<Match> run(std::string_view text, std::size_t start, bool whole, std::size_t groups) const;
};

}  // namespace

struct Regex::Impl {
  std::string pattern;
  std::size_t groups = 0;
  std::map<std::string, int, std::less<>> names;
  // Set for a pattern only the second engine can run; the RE2 members are then unused.
  std::unique_ptr<LookAroundProgram> look_around;
  // With a \b at the edge that tests the character before the match, `head`
  // holds the alternatives that may match at offset 0 (tried there first,
  // anchored) and `body` consumes the character before every other match.
  std::optional<Program> head;
  Program body;
  std::unique_ptr<RE2> full;  // whole-text match (null: body's program)

  std::optional<Match> search(std::string_view text, std::size_t start) const { return search(text, start, groups); }
  // `want`: how many groups the match must report (0: only the whole match,
  // which lets RE2 skip the submatch pass).
  std::optional<Match> search(std::string_view text, std::size_t start, std::size_t want) const;
};

Regex::Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

namespace {

std::unique_ptr<RE2> make_re2(const std::string& source, std::string& error) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(source, o);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  return re;
}

// Bounds on the work of one match of the second engine.
constexpr std::uint32_t kMatchLimit = 2'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;

// Each thread's stack for the second engine's machine code (its default of
// 32 KiB is soon used up by a long subject).
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Stack {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    ~Stack() { pcre2_jit_stack_free(stack); }
  };
  thread_local Stack own;
  return own.stack;  // null: the machine stack is used instead
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR text[256] = {};
  pcre2_get_error_message(code, text, sizeof text);
  return reinterpret_cast<const char*>(text);
}

// The program of the second engine for the parsed pattern.
Result<std::unique_ptr<LookAroundProgram>> look_around_program(std::string_view pattern, const std::vector<Seq>& alts,
                                                               bool case_insensitive) {
  std::vector<AltInfo> unused(alts.size());
  auto write = [&](Boundaries boundaries, std::vector<std::vector<int>>* groups) {
    Writer w(unused, boundaries);
    std::string out;
    for (std::size_t i = 0; i < alts.size(); ++i) {
      if (i) out += '|';
      (void)w.seq(alts[i], i, Wordness::Subject, Wordness::Subject, out);  // fails only when folding
    }
    if (groups) *groups = std::move(w.user_groups);
    return out;
  };
  // What RE2 refuses stays refused, whichever engine runs the pattern.
  std::string error;
  if (!make_re2((case_insensitive ? "(?i)" : "") + write(Boundaries::Omit, nullptr), error)) return fail(error);

  std::vector<std::vector<int>> groups;
  const std::string source = write(Boundaries::LookAround, &groups);
  auto program = std::make_unique<LookAroundProgram>();
  program->pattern = std::string(pattern);
  for (const auto& copies : groups) program->user_groups.push_back(copies.empty() ? 0 : copies.front());

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context) pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  const std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY |
                              (case_insensitive ? PCRE2_CASELESS : 0u);
  int code = 0;
  PCRE2_SIZE at = 0;
  program->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &code, &at, context);
  pcre2_compile_context_free(context);
  if (!program->code) return fail(pcre2_message(code));
  (void)pcre2_jit_compile(program->code, PCRE2_JIT_COMPLETE);  // without machine code the interpreter runs it
  program->limits = pcre2_match_context_create(nullptr);
  if (!program->limits) return fail("out of memory");
  pcre2_set_match_limit(program->limits, kMatchLimit);
  pcre2_set_depth_limit(program->limits, kDepthLimit);
  pcre2_jit_stack_assign(program->limits, &thread_jit_stack, nullptr);
  return program;
}

std::optional<Match> LookAroundProgram::run(std::string_view text, std::size_t start, bool whole,
                                            std::size_t groups) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                             whole ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0u, data.get(), limits);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    // A limit reached (or any other failure) is no match; it is told once.
    if (!warned.exchange(true)) {
      log::warn("dikto_voice::regex", "Pattern '{}' gave up ({}); counted as no match", pattern, pcre2_message(rc));
    }
    return std::nullopt;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  auto span_of = [&](int g) -> std::optional<Span> {
    const auto i = static_cast<std::size_t>(g) * 2;
    if (ov[i] == PCRE2_UNSET) return std::nullopt;
    return Span{ov[i], ov[i + 1]};
  };
  Match m;
  m.text = text;
  m.groups.push_back(span_of(0));
  for (std::size_t g = 1; g <= groups; ++g) {
    const int own = g < user_groups.size() ? user_groups[g] : 0;
    m.groups.push_back(own > 0 ? span_of(own) : std::nullopt);
  }
  return m;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  if (Status valid = text::validate_utf8(pattern); !valid) return fail(valid.error());
  Parser parser(pattern);
  auto alts = parser.parse();
  if (!alts) return fail(alts.error());

  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->groups = static_cast<std::size_t>(parser.groups());
  impl->names = std::move(parser.names);
  auto to_second_engine = [&]() -> Result<Regex> {
    auto program = look_around_program(pattern, *alts, options.case_insensitive);
    if (!program) return fail(program.error());
    impl->look_around = std::move(*program);
    return Regex(std::move(impl));
  };

  // First pass: checks every \b and learns which alternatives test the
  // characters around the match.
  std::vector<AltInfo> info(alts->size());
  std::vector<std::string> bodies;
  std::vector<std::vector<int>> plain_groups;
  {
    Writer w(info);
    for (std::size_t i = 0; i < alts->size(); ++i) {
      std::string body;
      // Only a boundary that cannot be folded fails here.
      if (Status st = w.seq((*alts)[i], i, Wordness::Subject, Wordness::Subject, body); !st) {
        return to_second_engine();
      }
      bodies.push_back(std::move(body));
    }
    plain_groups = std::move(w.user_groups);
  }

  const std::string lead = options.case_insensitive ? "(?i)" : "";
  std::string error;

  const bool any_before = std::any_of(info.begin(), info.end(), [](const AltInfo& a) { return a.before.has_value(); });
  const bool any_after = std::any_of(info.begin(), info.end(), [](const AltInfo& a) { return a.after.has_value(); });

  if (!any_before && !any_after) {
    std::string all;
    for (std::size_t i = 0; i < bodies.size(); ++i) all += (i ? "|" : "") + bodies[i];
    impl->body.re = make_re2(lead + all, error);
    if (!impl->body.re) return fail(error);
    impl->body.user_groups = std::move(plain_groups);
    return Regex(std::move(impl));
  }

  // Standalone flags at the start of the first alternative are hoisted in
  // front of the wrapping; elsewhere their reach would change.
  std::string hoisted;
  for (std::size_t i = 0; i < alts->size(); ++i) {
    const Seq& s = (*alts)[i];
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (s[j].kind != Kind::Flags) continue;
      const bool leading = i == 0 && std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(j),
                                                 [](const Item& x) { return x.kind == Kind::Flags; });
      // Flags elsewhere cannot be hoisted in front of the edge tests.
      if (!leading) return to_second_engine();
    }
  }
  for (const Item& it : alts->front()) {
    if (it.kind != Kind::Flags) break;
    hoisted += it.text;
  }
  auto body_of = [&](std::size_t i) { return std::string_view(bodies[i]).substr(i == 0 ? hoisted.size() : 0); };

  // Writes the alternatives into one program: with `consume_prev` each one
  // first eats the character before the match (a tested one or any); without
  // it, alternatives whose test fails at the start of the text are left out.
  auto build = [&](bool consume_prev, Program& prog) -> Status {
    int re2_groups = 0;
    prog.user_groups.assign(impl->groups + 1, {});
    prog.consumes_prev = consume_prev;
    std::string out;
    bool any = false;
    for (std::size_t i = 0; i < alts->size(); ++i) {
      const AltInfo& a = info[i];
      if (!consume_prev && a.before && !holds_at_text_edge(*a.before)) continue;
      if (any) out += '|';
      any = true;
      if (consume_prev) out += a.before ? word_class(outside_must_be_word(*a.before)) : "(?s:.)";
      if (any_before) {
        out += "()";
        prog.start_markers.push_back(++re2_groups);
      }
      // A fresh copy of the alternative, its groups numbered on from here.
      std::vector<AltInfo> scratch(alts->size());
      Writer copy(scratch);
      copy.re2_groups = re2_groups;
      std::string body;
      (void)copy.seq((*alts)[i], i, Wordness::Subject, Wordness::Subject, body);
      out += std::string_view(body).substr(i == 0 ? hoisted.size() : 0);
      for (std::size_t g = 0; g < copy.user_groups.size(); ++g) {
        for (int r : copy.user_groups[g]) prog.user_groups[g].push_back(r);
      }
      re2_groups = copy.re2_groups;
      if (any_after) {
        out += "()";
        prog.end_markers.push_back(++re2_groups);
      }
      if (a.after) {
        out += outside_must_be_word(*a.after) ? word_class(true) : "(?:" + word_class(false) + "|\\z)";
      }
    }
    if (!any) return ok();  // nothing can match here: no program
    prog.re = make_re2(lead + hoisted + "(?:" + out + ")", error);
    if (!prog.re) return fail(error);
    return ok();
  };

  if (any_before) {
    Program head;
    if (Status st = build(false, head); !st) return fail(st.error());
    if (head.re) impl->head = std::move(head);
    if (Status st = build(true, impl->body); !st) return fail(st.error());
  } else {
    if (Status st = build(false, impl->body); !st) return fail(st.error());
  }

  // Whole-text match: the outside neighbours are the text's edges.
  std::string whole;
  for (std::size_t i = 0; i < info.size(); ++i) {
    const AltInfo& a = info[i];
    const bool ok_before = !a.before || holds_at_text_edge(*a.before);
    const bool ok_after = !a.after || holds_at_text_edge(*a.after);
    if (i) whole += '|';
    whole += ok_before && ok_after ? body_of(i) : kNever;
  }
  impl->full = make_re2(lead + hoisted + "(?:" + whole + ")", error);
  if (!impl->full) return fail(error);
  return Regex(std::move(impl));
}

namespace {

std::optional<Match> Program::run(std::string_view text, std::size_t start, RE2::Anchor anchor,
                                  std::size_t groups) const {
  if (!re) return std::nullopt;
  std::size_t from = start;
  if (consumes_prev && start > 0) {
    // Step back one character so the program can test it.
    std::size_t back = start - 1;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80 && start - back < 4) --back;
    from = back;
  }
  const int n = groups == 0 && start_markers.empty() && end_markers.empty() ? 1 : 1 + re->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  if (!re->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), anchor, sub.data(), n)) {
    return std::nullopt;
  }
  auto span_of = [&](int g) -> std::optional<Span> {
    const re2::StringPiece& piece = sub[static_cast<std::size_t>(g)];
    if (piece.data() == nullptr) return std::nullopt;
    const auto b = static_cast<std::size_t>(piece.data() - text.data());
    return Span{b, b + piece.size()};
  };
  auto first_of = [&](const std::vector<int>& list) -> std::optional<Span> {
    for (int g : list) {
      if (auto found = span_of(g)) return found;
    }
    return std::nullopt;
  };
  Match m;
  m.text = text;
  Span whole = *span_of(0);
  if (!start_markers.empty()) whole.begin = first_of(start_markers)->begin;
  if (!end_markers.empty()) whole.end = first_of(end_markers)->begin;
  m.groups.push_back(whole);
  for (std::size_t g = 1; g <= groups; ++g) {
    m.groups.push_back(g < user_groups.size() ? first_of(user_groups[g]) : std::nullopt);
  }
  return m;
}

}  // namespace

std::optional<Match> Regex::Impl::search(std::string_view text, std::size_t start, std::size_t want) const {
  if (start > text.size()) return std::nullopt;
  if (look_around) return look_around->run(text, start, false, want);
  // A match at offset 0 comes first when there is one: it is the leftmost.
  if (start == 0 && head) {
    if (auto m = head->run(text, 0, RE2::ANCHOR_START, want)) return m;
  }
  return body.run(text, start, RE2::UNANCHORED, want);
}

std::string_view Match::str(std::size_t group) const {
  if (group >= groups.size() || !groups[group]) return {};
  return text.substr(groups[group]->begin, groups[group]->end - groups[group]->begin);
}

const std::string& Regex::pattern() const { return impl_->pattern; }
std::size_t Regex::group_count() const { return impl_->groups; }

int Regex::group_index(std::string_view name) const {
  auto it = impl_->names.find(name);
  return it == impl_->names.end() ? -1 : it->second;
}

bool Regex::is_match(std::string_view text) const { return impl_->search(text, 0).has_value(); }

bool Regex::full_match(std::string_view text) const {
  if (impl_->look_around) return impl_->look_around->run(text, 0, true, impl_->groups).has_value();
  const RE2& re = impl_->full ? *impl_->full : *impl_->body.re;
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH,
                            nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, std::size_t start) const {
  return impl_->search(text, start);
}

namespace {

// Where the search for the next match starts after this one: its end, or one
// character further after an empty match; none at the end of the text.
std::optional<std::size_t> next_search_start(std::string_view text, Span match) {
  if (match.end > match.begin) return match.end;
  if (match.end < text.size()) return match.end + text::decode_utf8_at(text, match.end).length;
  return std::nullopt;
}

}  // namespace

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  for (std::optional<std::size_t> pos = 0; pos;) {
    auto m = impl_->search(text, *pos);
    if (!m) break;
    pos = next_search_start(text, m->span());
    out.push_back(std::move(*m));
  }
  return out;
}

namespace {

void expand(const Regex& re, const Match& m, std::string_view tpl, std::string& out) {
  auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  auto group_text = [&](std::string_view ref) -> std::string_view {
    std::size_t g = 0;
    const bool numeric = std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      if (ref.size() > 6) return {};
      g = static_cast<std::size_t>(std::stoul(std::string(ref)));
    } else {
      const int idx = re.group_index(ref);
      if (idx < 0) return {};
      g = static_cast<std::size_t>(idx);
    }
    return m.str(g);
  };
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    const char c = tpl[i];
    if (c != '$' || i + 1 >= tpl.size()) {
      out += c;
      continue;
    }
    const char n = tpl[i + 1];
    if (n == '$') {
      out += '$';
      ++i;
    } else if (n == '{') {
      const std::size_t close = tpl.find('}', i + 2);
      const std::string_view ref =
          close == std::string_view::npos ? std::string_view{} : tpl.substr(i + 2, close - i - 2);
      if (ref.empty() || !std::all_of(ref.begin(), ref.end(), is_name_char)) {
        out += c;
        continue;
      }
      out += group_text(ref);
      i = close;
    } else if (is_name_char(n)) {
      std::size_t end = i + 1;
      while (end < tpl.size() && is_name_char(tpl[end])) ++end;
      out += group_text(tpl.substr(i + 1, end - i - 1));
      i = end - 1;
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  const bool plain = replacement.find('$') == std::string_view::npos;
  std::string out;
  std::size_t last = 0;
  for (const Match& m : find_all(text)) {
    out.append(text.substr(last, m.span().begin - last));
    if (plain) {
      out.append(replacement);
    } else {
      expand(*this, m, replacement, out);
    }
    last = m.span().end;
  }
  out.append(text.substr(last));
  return out;
}

std::string Regex::replace_all_literal(std::string_view text, std::string_view replacement) const {
  // The matches of find_all, asking only for their spans.
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for (std::optional<std::size_t> pos = 0; pos;) {
    auto m = impl_->search(text, *pos, 0);
    if (!m) break;
    const Span s = m->span();
    out.append(text.substr(last, s.begin - last));
    out.append(replacement);
    last = s.end;
    pos = next_search_start(text, s);
  }
  out.append(text.substr(last));
  return out;
}

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (const char c : literal) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace dikto::regex
