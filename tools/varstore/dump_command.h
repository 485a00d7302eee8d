// dump FILE: describes a store image file offline, as start-up would see it.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand DumpParse(const std::vector<std::string>& args);

}  // namespace tool
