// The tables VarStoreSmm publishes: two variable protocols, the store replacement protocol,
// the runtime-services slots and the configuration table of SetRuntimeAccessCheck.
#pragma once

#include "platform/smm_variable_protocol.h"

// Lock registrations do not bind callers of this protocol: its SetVariable is
// SmmProtocolSetVariable.
extern const EFI_SMM_VARIABLE_PROTOCOL SmmVariableProtocol;
// The same services under NVRAM_SMM_COMM_GUID, with the lock-checking SetVariable.
extern const EFI_SMM_VARIABLE_PROTOCOL NvramCommVariableProtocol;

// Fills the four variable slots of the runtime-services table.
void PatchRuntimeServices(EFI_RUNTIME_SERVICES* table);
