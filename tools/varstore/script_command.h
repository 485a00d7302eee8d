// script FILE|-: runs commands in one boot, one a line, so that volatile variables, locks and
// phases live across lines; reboot starts the next boot on the same flash.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand ScriptParse(const std::vector<std::string>& args);
ParsedCommand RebootParse(const std::vector<std::string>& args);

}  // namespace tool
