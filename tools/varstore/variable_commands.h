// The commands that read and write variables through the services --via names: list, get,
// set, append, delete and info.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand ListParse(const std::vector<std::string>& args);
ParsedCommand GetParse(const std::vector<std::string>& args);
ParsedCommand SetParse(const std::vector<std::string>& args);
ParsedCommand AppendParse(const std::vector<std::string>& args);
ParsedCommand DeleteParse(const std::vector<std::string>& args);
ParsedCommand InfoParse(const std::vector<std::string>& args);

}  // namespace tool
