// secureboot: the Secure Boot state read through the running driver, as efi-readvar and
// sbctl status show it on a running machine: the mode and the variables that report it,
// custom mode as the driver judges it, and what each key database holds.
#pragma once

#include "tools/varstore/command.h"

namespace tool {

ParsedCommand SecureBootParse(const std::vector<std::string>& args);

}  // namespace tool
