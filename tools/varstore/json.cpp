/*
 * Holds JSON values as a tree over a variant, writes them as compact text and parses text back
 * into them. Parsing is recursive descent over one shared position: each method consumes its own
 * part and leaves the position just behind it. Errors inside the parser travel as exceptions up to
 * Document, which turns them into a message and an empty result. Integers keep their signedness
 * and objects keep the order in which keys were first set.
 */
#include "tools/varstore/json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tools/varstore/text.h"

namespace tool {

Json Json::FromUtf16(const std::u16string& s) {
  Json j;
  // Keeps the original units beside the display text: dumping uses the units, AsString returns the
  // text.
  j.value_ = Utf16{s, Utf16ToDisplay(s)};
  return j;
}

// Accepts either integer kind as long as the value is not negative; on a value of another type
// std::get throws std::bad_variant_access, which is not a std::runtime_error.
std::uint64_t Json::AsUnsigned() const {
  if (IsSigned()) {
    const std::int64_t v = std::get<std::int64_t>(value_);
    if (v < 0) throw std::runtime_error("negative number where a size or value was expected");
    return static_cast<std::uint64_t>(v);
  }
  return std::get<std::uint64_t>(value_);
}

const std::string& Json::AsString() const {
  if (IsUtf16()) return std::get<Utf16>(value_).Utf8;
  return std::get<std::string>(value_);
}

Json& Json::Push(Json v) {
  auto& a = std::get<Array>(value_);
  a.push_back(std::move(v));
  return a.back();
}

Json& Json::Set(const std::string& key, Json v) {
  auto& o = std::get<Object>(value_);
  for (auto& [k, existing] : o) {
    // Replacing in place means a repeated key keeps its first position and its last value:
    // {"a":1,"b":2,"a":3} parses to a = 3, then b = 2.
    if (k == key) return existing = std::move(v);
  }
  o.emplace_back(key, std::move(v));
  return o.back().second;
}

// Returns null both for an absent key and for a value that is not an object, so callers can probe
// without checking the type first.
const Json* Json::Find(const std::string& key) const {
  if (!IsObject()) return nullptr;
  for (const auto& [k, v] : AsObject()) {
    if (k == key) return &v;
  }
  return nullptr;
}

const Json& Json::operator[](const std::string& key) const {
  const Json* v = Find(key);
  if (v == nullptr) throw std::runtime_error("missing key \"" + key + "\"");
  return *v;
}

std::size_t Json::Size() const {
  if (IsArray()) return AsArray().size();
  if (IsObject()) return AsObject().size();
  return 0;
}

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up compare above 0x20 and pass through
// unchanged; a signed one would send them to the control character branch.
void AppendEscaped(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
  }
}

void DumpString(const std::string& s, std::string& out) {
  out += '"';
  for (unsigned char c : s) AppendEscaped(c, out);
  out += '"';
}

void DumpUtf16(const std::u16string& units, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra increment skips the second unit.
      AppendUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00), out);
      ++i;
    } else if (high || low) {
      char buf[8];
      // An unpaired surrogate has no valid UTF-8 form, so it is written as an escape that
      // preserves the unit.
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
      out += buf;
    } else if (u < 0x80) {
      AppendEscaped(static_cast<unsigned char>(u), out);
    } else {
      AppendUtf8(u, out);
    }
  }
  out += '"';
}

}  // namespace

// Appends to one shared string through the whole recursion. The last branch takes whatever is left
// to be an object, so a new value kind needs its own branch before it.
void Json::DumpTo(std::string& out) const {
  if (IsNull()) {
    out += "null";
  } else if (IsBool()) {
    out += AsBool() ? "true" : "false";
  } else if (IsUnsigned()) {
    out += std::to_string(std::get<std::uint64_t>(value_));
  } else if (IsSigned()) {
    out += std::to_string(std::get<std::int64_t>(value_));
  } else if (IsUtf16()) {
    DumpUtf16(std::get<Utf16>(value_).Units, out);
  } else if (std::holds_alternative<std::string>(value_)) {
    DumpString(std::get<std::string>(value_), out);
  } else if (IsArray()) {
    out += '[';
    bool first = true;
    for (const Json& v : AsArray()) {
      if (!first) out += ',';
      first = false;
      v.DumpTo(out);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : AsObject()) {
      if (!first) out += ',';
      first = false;
      DumpString(k, out);
      out += ':';
      v.DumpTo(out);
    }
    out += '}';
  }
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

}  // namespace tool

namespace tool {
namespace {

// Keeps a reference to the text, which must therefore outlive the parser. One instance serves one
// document, since neither position nor depth is reset.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<Json> Document(std::string* error) {
    try {
      Json v = Value();
      Space();
      // Without this check, input such as "{} x" would pass as an empty object.
      if (i_ != s_.size()) Fail("text after the JSON value");
      return v;
    } catch (const std::runtime_error& e) {
      if (error != nullptr) *error = e.what();
      return std::nullopt;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    // WithLine in interchange_json.cpp searches for this " at offset " wording and the digits
    // after it to work out a line number, so both must change together.
    throw std::runtime_error(what + " at offset " + std::to_string(i_));
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Eat(char c) {
    // Whitespace is skipped even when the character does not match, so a following Fail reports
    // the offset of the offending token.
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail(std::string("expected '") + c + "'");
  }
  bool Word(const char* w) {
    const std::string word(w);
    // Does not look at what follows the word: "truex" matches here, and the leftover x is refused
    // by whichever caller reads next.
    if (s_.compare(i_, word.size(), word) == 0) {
      i_ += word.size();
      return true;
    }
    return false;
  }

  Json Value() {
    // Bounds the recursion, and so the stack, on hostile or broken input: 64 nested arrays pass,
    // but a value inside the innermost fails. The count is not restored on failure, because the
    // exception ends the parse.
    if (++depth_ > 64) Fail("nesting too deep");
    Space();
    if (i_ >= s_.size()) Fail("unexpected end");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      v = ObjectValue();
    } else if (c == '[') {
      v = ArrayValue();
    } else if (c == '"') {
      v = Json(StringValue());
    } else if (Word("true")) {
      v = Json(true);
    } else if (Word("false")) {
      v = Json(false);
    } else if (Word("null")) {
      v = Json();
    } else {
      // Anything unrecognised lands here too and is refused there as an unexpected character.
      v = NumberValue();
    }
    --depth_;
    return v;
  }

  Json ObjectValue() {
    Expect('{');
    Json o = Json::MakeObject();
    if (Eat('}')) return o;
    do {
      Space();
      // Also catches a trailing comma: after {"a":1, the next token must be a quote, so a closing
      // brace is refused.
      if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a key");
      std::string key = StringValue();
      Expect(':');
      o.Set(key, Value());
    } while (Eat(','));
    Expect('}');
    return o;
  }

  Json ArrayValue() {
    Expect('[');
    Json a = Json::MakeArray();
    if (Eat(']')) return a;
    do {
      a.Push(Value());
    } while (Eat(','));
    Expect(']');
    return a;
  }

  unsigned Hex4() {
    // The position stays within the text, so this subtraction cannot wrap below zero.
    if (s_.size() - i_ < 4) Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return v;
  }

  std::string StringValue() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
            const std::size_t save = i_;
            i_ += 2;
            const unsigned low = Hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
            }
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  Json NumberValue() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == start || (i_ == start + 1 && s_[start] == '-')) Fail("unexpected character");
    // Refuses fractions and exponents outright, where stopping at the digits would give a less
    // helpful error later.
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) Fail("only integers are accepted");
    const std::string digits = s_.substr(start, i_ - start);
    // strtoll and strtoull set errno on overflow but do not clear it, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    // The sign picks the stored type: -5 becomes a signed value and 5 an unsigned one, which
    // leaves the full range up to 2^64 - 1 for the latter.
    if (digits[0] == '-') {
      const long long v = std::strtoll(digits.c_str(), nullptr, 10);
      if (errno == ERANGE) Fail("number out of range");
      return Json(std::int64_t{v});
    }
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) Fail("number out of range");
    return Json(std::uint64_t{v});
  }

  const std::string& s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<Json> JsonParse(const std::string& text, std::string* error) { return Parser(text).Document(error); }

}  // namespace tool
