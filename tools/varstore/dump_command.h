// dump FILE: describes a store image file offline, as start-up would see it; dump alone
// describes the booted machine's stores (booted_dump.h).
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand DumpParse(const std::vector<std::string>& args);

}  // namespace tool
