// EFI_SMM_VARIABLE_PROTOCOL: the variable services as SMM code calls them. The second
// variable protocol of the variable driver has the same layout.
#pragma once

#include "platform/runtime_services.h"

struct EFI_SMM_VARIABLE_PROTOCOL {
  EFI_GET_VARIABLE SmmGetVariable;
  EFI_GET_NEXT_VARIABLE_NAME SmmGetNextVariableName;
  EFI_SET_VARIABLE SmmSetVariable;
  EFI_QUERY_VARIABLE_INFO SmmQueryVariableInfo;
};
static_assert(sizeof(EFI_SMM_VARIABLE_PROTOCOL) == 4 * sizeof(void*));
