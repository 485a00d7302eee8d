// import FILE|DIR [--format F] [--partial]: variables from another machine or tool, written
// through the booted driver as that machine would receive them.
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand ImportParse(const std::vector<std::string>& args);
ParsedCommand ExportParse(const std::vector<std::string>& args);

}  // namespace tool
