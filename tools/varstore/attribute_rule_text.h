// Why the firmware's attribute rules of the global and image-security name spaces refuse a
// write, told from the firmware's own rule tables so the text cannot drift from the rules.
#pragma once

#include <cstdint>
#include <string>

#include "tools/varstore/variable_name.h"

namespace tool {

// The rule that refuses writing `variable` with `attributes` (APPEND_WRITE is ignored, as the
// firmware ignores it), as a sentence; empty when those rules let the write through, or do not
// apply (another GUID, or a delete).
std::string AttributeRuleRefusal(const VariableName& variable, std::uint32_t attributes);

}  // namespace tool
