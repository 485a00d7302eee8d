// The tool's commands. A command is a row: its name, its usage line, its parser, and the
// option words it takes itself where a global option has the same name (those stay in its
// arguments when they follow the command).
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/command.h"

namespace tool {

struct CommandRow {
  std::string name;
  std::string usage;  // "get VAR [--out FILE]"
  CommandParser parse = nullptr;
  std::vector<std::string> ownOptions;
};

const std::vector<CommandRow>& CommandTable();
const CommandRow* CommandFind(const std::string& name);

// Parses `words` (the command name first): the row's parser, or a usage error for an
// unknown command.
ParsedCommand CommandParse(const std::vector<std::string>& words);

}  // namespace tool
