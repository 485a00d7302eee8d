// The walk over every variable the services name (GetNextVariableName from the empty name
// to EFI_NOT_FOUND), for commands that look at all of them.
#pragma once

#include <functional>

#include "tools/varstore/variable_access.h"

namespace tool {

// Calls `visit` with each name in the services' order. EFI_SUCCESS after the last one; the
// first other error of the walk ends it and is answered. A walk that goes on longer than
// any store could hold is going round in circles and ends with EFI_ABORTED.
EFI_STATUS VariableWalk(VariableAccess& variables, const std::function<void(const VariableName&)>& visit);

}  // namespace tool
