// boot list|add|delete|order|next|active|inactive: the boot entries as efibootmgr shows and
// changes them, through the variable services.
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand BootParse(const std::vector<std::string>& args);

}  // namespace tool
