// smi HEX [--misalign N] [--in-smram]: one raw communication buffer sent to the variable
// driver's handler, and the buffer as the handler left it.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand SmiParse(const std::vector<std::string>& args);

}  // namespace tool
