/*
 * Scans a line once from left to right, building each word from plain and quoted pieces until a
 * blank outside quotes ends it.
 */
#include "tools/varstore/script_words.h"

namespace tool {
namespace {

// A carriage return counts as a blank, so lines ending in CR LF leave no stray character on their
// last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::string>> ScriptLineWords(const std::string& line, std::string* error) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    std::string word;
    // Quotes may open and close inside a word: a'b c'd gives the one word "ab cd", and '' alone
    // gives an empty word.
    while (i < line.size() && !IsBlank(line[i])) {
      const char c = line[i++];
      if (c != '\'' && c != '"') {
        word += c;
        continue;
      }
      bool closed = false;
      while (i < line.size()) {
        char q = line[i++];
        if (q == c) {
          closed = true;
          break;
        }
        // A backslash is dropped only before a double quote or another backslash; before any other
        // character it stays in the word.
        if (c == '"' && q == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) q = line[i++];
        word += q;
      }
      if (!closed) {
        *error = "unterminated quote";
        return std::nullopt;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace tool
