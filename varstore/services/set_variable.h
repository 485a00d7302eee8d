// SetVariable, the public write, and the order in which every write meets the rules: the
// memory-overwrite filter, the argument and lock checks, the board steps, the write hooks,
// the store change, the post-hooks, and the copy of the changed images to the boot-time
// driver.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/set_variable_hooks.h"

struct ServicesContext;

// The SetVariable of the second variable protocol, of the patched runtime-services table and
// of the communication buffer: the variable locks apply.
EFI_STATUS EFIAPI SetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const void* Data);

// The SetVariable of EFI_SMM_VARIABLE_PROTOCOL: SetVariable with the variable locks lifted
// for the length of the call, so SMM code on the standard protocol is never refused by them.
EFI_STATUS EFIAPI SmmProtocolSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, const void* Data);

// Everything after the memory-overwrite filter; the filter calls it for the writes it makes
// itself. Argument and lock failures return before any board step, hook or store change.
// SetVariable over the services it is given: the MOR filter, then the pipeline.
EFI_STATUS SetVariableIn(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                         UINT32 Attributes, UINTN DataSize, const void* Data);

EFI_STATUS SetVariablePipeline(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data);

// SetVariablePipeline over given null-terminated hook lists (SetVariablePipeline passes the
// lists its context holds).
EFI_STATUS SetVariablePipelineWithHooks(const ServicesContext* context, const SET_VARIABLE_HOOK* hooks,
                                        const SET_VARIABLE_POST_HOOK* postHooks, const CHAR16* VariableName,
                                        const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                        const void* Data);
