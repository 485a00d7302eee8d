// check [FILE]: the findings of store_check.h on FILE, or on the flash file in its layout
// (in a script: on the flash part as the lines before left it); exit status 1 when there are
// any.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand CheckParse(const std::vector<std::string>& args);

}  // namespace tool
