// EFI_RUNTIME_SERVICES with the standard member order. The variable driver writes its own
// functions into the four variable slots of a patched copy (offsets 72, 80, 88 and 128).
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_table_header.h"

// Lays out the runtime services table so that its members fall at the standard byte offsets.
// Services other than pointer conversion and the four variable calls are plain void pointers,
// which keep their slots but cannot be called through this type. The variable function types also
// serve EFI_SMM_VARIABLE_PROTOCOL, so changing a signature here changes both interfaces. The
// assertions below stop the build when a member moves.
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552;  // "RUNTSERV"

using EFI_RUNTIME_SERVICE_UNUSED = void*;
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, void* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                       EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const void* Data);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize,
                                                    UINT64* MaximumVariableSize);
using EFI_CONVERT_POINTER_SERVICE = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, void** Address);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RUNTIME_SERVICE_UNUSED GetTime;
  EFI_RUNTIME_SERVICE_UNUSED SetTime;
  EFI_RUNTIME_SERVICE_UNUSED GetWakeupTime;
  EFI_RUNTIME_SERVICE_UNUSED SetWakeupTime;
  EFI_RUNTIME_SERVICE_UNUSED SetVirtualAddressMap;
  // Takes the address of a pointer and rewrites that pointer in place, so the caller passes
  // &pointer and not the pointer itself.
  EFI_CONVERT_POINTER_SERVICE ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_RUNTIME_SERVICE_UNUSED GetNextHighMonotonicCount;
  EFI_RUNTIME_SERVICE_UNUSED ResetSystem;
  EFI_RUNTIME_SERVICE_UNUSED UpdateCapsule;
  EFI_RUNTIME_SERVICE_UNUSED QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
// The 24-byte header and five 8-byte slots come first: 24 + 5 * 8 = 64.
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 64);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
// Four unused slots lie between SetVariable and this one, so 88 + 5 * 8 = 128.
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);
