// The read hooks: functions that stand in front of the stores for a few special variables.
// GetVariable asks them in list order before it reads the stores; a hook answers
// EFI_UNSUPPORTED for every request that is not its own, and any other status is the answer.
#pragma once

#include "platform/runtime_services.h"

// A hook has the signature of GetVariable and receives its arguments unchanged. A hook that
// needs the stored value reads it with InternalGetVariable: the public GetVariable would
// enter the hooks again.
using GET_VARIABLE_HOOK = EFI_GET_VARIABLE;
