/*
 * Turns the text of one definition into a StructDefinition, or throws a DefinitionError at the
 * first line it refuses. FieldDefinitionParse numbers the lines and hands each to a Parser, which
 * sorts it by its first word and collects the result in def_. Finish comes once, after the last
 * line, because only then can a missing struct line or an empty field list be told. Pinned offsets
 * and the stated size are only recorded here, not compared with a layout.
 */
#include "field_definition.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <unordered_map>

namespace {

std::string Where(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

// Cuts the line at the first '#'; without one, find returns npos and substr keeps the whole line.
// A blank or comment-only line gives an empty list.
std::vector<std::string> SplitWords(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  std::istringstream words(text);
  std::vector<std::string> out;
  for (std::string word; words >> word;) {
    out.push_back(word);
  }
  return out;
}

// from_chars takes no 0x prefix, sign or leading blank, so the prefix is stepped over here and the
// whole rest must be digits: 0x10 gives 16, while 0x alone, 12k, -1 and a value beyond 64 bits
// give nullopt.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::uint64_t value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value, base);
  if (error != std::errc() || end != last || first == last) {
    return std::nullopt;
  }
  return value;
}

class Parser {
 public:
  explicit Parser(const std::string& path) { def_.Path = path; }

  void Line(const std::string& text, int line) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) {
      return;
    }
    if (words[0] == "struct") {
      Struct(words, line);
    } else if (words[0] == "size") {
      Size(words, line);
    } else {
      Field(words, line);
    }
  }

  StructDefinition Finish() {
    if (def_.TypeName.empty()) {
      throw DefinitionError(def_.Path + ": no \"struct NAME\" line");
    }
    if (def_.Fields.empty()) {
      throw DefinitionError(def_.Path + ": structure " + def_.TypeName + " has no fields");
    }
    // Moves def_ out, so the parser must not be used afterwards.
    return std::move(def_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& message) const {
    throw DefinitionError(Where(def_.Path, line) + message);
  }

  void Struct(const std::vector<std::string>& words, int line) {
    if (!def_.TypeName.empty()) Fail(line, "a second \"struct\" line");
    if (words.size() != 2 || !FieldDefinitionIsIdentifier(words[1])) Fail(line, "expected \"struct NAME\"");
    def_.TypeName = words[1];
  }

  void Size(const std::vector<std::string>& words, int line) {
    if (def_.Size) Fail(line, "a second \"size\" line");
    std::optional<std::uint64_t> size = words.size() == 2 ? ParseNumber(words[1]) : std::nullopt;
    if (!size) Fail(line, "expected \"size BYTES\"");
    def_.Size = size;
  }

  void Field(const std::vector<std::string>& words, int line) {
    if (def_.TypeName.empty()) Fail(line, "a field before the \"struct NAME\" line");
    if (words.size() < 2 || words.size() > 4) Fail(line, "expected \"WIDTH NAME [COUNT] [@OFFSET]\"");
    FieldDefinition field;
    field.Line = line;
    field.Width = Width(words[0], line);
    field.Name = Name(words[1], line);
    // For "4 Limits 3 @0x10" the first pass sets Count to 3 and the second sets PinnedOffset to
    // 16.
    for (std::size_t i = 2; i < words.size(); ++i) {
      Option(field, words[i], line);
    }
    def_.Fields.push_back(std::move(field));
  }

  static unsigned WidthOf(const std::string& text) {
    if (text == "1") return 1;
    if (text == "2") return 2;
    if (text == "4") return 4;
    if (text == "8") return 8;
    return 0;
  }

  unsigned Width(const std::string& text, int line) const {
    unsigned width = WidthOf(text);
    if (width == 0) Fail(line, "bad width \"" + text + "\" (a field is 1, 2, 4 or 8 bytes wide)");
    return width;
  }

  std::string Name(const std::string& text, int line) {
    if (!FieldDefinitionIsIdentifier(text)) {
      Fail(line, "bad field name \"" + text + "\" (letters, digits and underscores, not starting with a digit)");
    }
    // emplace leaves an existing entry alone, so on a duplicate seen->second is still the line of
    // the first definition.
    auto [seen, inserted] = lines_.emplace(text, line);
    if (!inserted) {
      Fail(line,
           "duplicate field name \"" + text + "\" (first defined on line " + std::to_string(seen->second) + ")");
    }
    return text;
  }

  void Option(FieldDefinition& field, const std::string& text, int line) const {
    // SplitWords yields no empty words, so text[0] exists.
    if (text[0] == '@') {
      if (field.PinnedOffset) Fail(line, "field \"" + field.Name + "\" pinned twice");
      field.PinnedOffset = ParseNumber(text.substr(1));
      if (!field.PinnedOffset) Fail(line, "bad offset \"" + text + "\"");
      return;
    }
    // A length may come once and only before the pin. Count 0 can stand for "none given yet"
    // because a length of 0 is refused below.
    if (field.Count != 0 || field.PinnedOffset)
      Fail(line, "unexpected \"" + text + "\" after field \"" + field.Name + "\"");
    std::optional<std::uint64_t> count = ParseNumber(text);
    if (!count || *count == 0 || *count > 0xFFFF) {
      Fail(line, "bad array length \"" + text + "\" for field \"" + field.Name + "\" (1 to 65535)");
    }
    field.Count = static_cast<std::uint32_t>(*count);
  }

  StructDefinition def_;
  std::unordered_map<std::string, int> lines_;
};

}  // namespace

bool FieldDefinitionIsIdentifier(const std::string& text) {
  // The casts keep isdigit and isalnum defined for bytes above 0x7F, which are negative where char
  // is signed.
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  return true;
}

StructDefinition FieldDefinitionParse(const std::string& path, std::istream& in) {
  Parser parser(path);
  int line = 0;
  for (std::string text; std::getline(in, text);) {
    parser.Line(text, ++line);
  }
  return parser.Finish();
}
