// The JSON variable file QEMU keeps a virtual machine's UEFI variables in (also read and
// written by virt-fw-vars): {"version": 2, "variables": [{"guid", "name", "attr", "data",
// "time", "digest"}]}, with "time" and "digest" only for time-based authenticated ones.
#pragma once

#include <string>
#include <vector>

#include "tools/varstore/interchange_variable.h"

namespace tool {

InterchangeParse InterchangeJsonParse(const std::string& text);
std::string InterchangeJsonFormat(const std::vector<InterchangeVariable>& variables);

}  // namespace tool
