// The setup field maps and the setup options they name:
//   setup-map [INDEX]               the rows of one map, or a summary of every map
//   setup get VAR:FIELD [--table N] one option's value
//   setup set VAR:FIELD=VALUE [--table N]
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand SetupMapParse(const std::vector<std::string>& args);
ParsedCommand SetupParse(const std::vector<std::string>& args);

}  // namespace tool
