// flash-write OFFSET FILE: an outside agent re-flashing part of the flash behind the
// driver's back, so that the driver's resynchronisation can be tried.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand FlashWriteParse(const std::vector<std::string>& args);

}  // namespace tool
