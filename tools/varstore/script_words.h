// One line of a script split into words as a shell would for these commands: blanks
// separate words, '...' keeps its text as it stands, "..." too but with \" and \\, and a #
// at the start of a word begins a comment that runs to the end of the line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

// Nothing, with `error`, for an unterminated quote.
std::optional<std::vector<std::string>> ScriptLineWords(const std::string& line, std::string* error);

}  // namespace tool
