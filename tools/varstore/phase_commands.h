// The requests that move a boot through its phases, and the variable lock request that is
// only taken before the first of them: lock, ready-to-lock, end-of-boot, runtime-access.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand LockParse(const std::vector<std::string>& args);
ParsedCommand ReadyToLockParse(const std::vector<std::string>& args);
ParsedCommand EndOfBootParse(const std::vector<std::string>& args);
ParsedCommand RuntimeAccessParse(const std::vector<std::string>& args);

}  // namespace tool
