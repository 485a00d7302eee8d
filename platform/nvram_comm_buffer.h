// The communication buffer of the variable SMI (the handler under NVRAM_SMM_COMM_GUID): the
// layouts code outside SMM fills in.
// Offsets count from the buffer start aligned up to 8; every field is little-endian and is
// read only from the SMRAM copy of the request's fixed part, never twice from the buffer.
#pragma once

#include "platform/efi_types.h"

// CommHeader: the function code on entry, the EFI_STATUS of the request on return.
inline constexpr UINTN SMI_COMM_HEADER_SIZE = 8;
inline constexpr UINTN SMI_COMM_ALIGNMENT = 8;

inline constexpr UINT64 SMI_VAR_GET_VARIABLE = 0xC000000000000000;
inline constexpr UINT64 SMI_VAR_GET_NEXT_VARIABLE_NAME = 0xC000000000000001;
inline constexpr UINT64 SMI_VAR_SET_VARIABLE = 0xC000000000000002;
inline constexpr UINT64 SMI_VAR_QUERY_VARIABLE_INFO = 0xC000000000000003;
inline constexpr UINT64 SMI_VAR_LOCK_VARIABLE = 0xC000000000000004;
inline constexpr UINT64 SMI_VAR_END_OF_BOOT = 0xC000000000000005;

// GetVariable and SetVariable: header, VendorGuid, Attributes, reserved, NameSize, DataSize,
// then Name (NameSize bytes, NUL included) and Data (DataSize bytes) up to the buffer end.
inline constexpr UINTN SMI_VARIABLE_GUID_OFFSET = 8;
inline constexpr UINTN SMI_VARIABLE_ATTRIBUTES_OFFSET = 24;
inline constexpr UINTN SMI_VARIABLE_NAME_SIZE_OFFSET = 32;
inline constexpr UINTN SMI_VARIABLE_DATA_SIZE_OFFSET = 40;
inline constexpr UINTN SMI_VARIABLE_NAME_OFFSET = 48;
inline constexpr UINTN SMI_VARIABLE_FIXED_SIZE = 48;

// GetNextVariableName and the lock request: header, NameSize, VendorGuid, then Name, which
// fills the rest of the buffer.
inline constexpr UINTN SMI_NAME_SIZE_OFFSET = 8;
inline constexpr UINTN SMI_NAME_GUID_OFFSET = 16;
inline constexpr UINTN SMI_NAME_OFFSET = 32;
inline constexpr UINTN SMI_NAME_FIXED_SIZE = 32;

// QueryVariableInfo: header, Attributes, reserved, the three answers.
inline constexpr UINTN SMI_QUERY_ATTRIBUTES_OFFSET = 8;
inline constexpr UINTN SMI_QUERY_MAXIMUM_STORAGE_OFFSET = 16;
inline constexpr UINTN SMI_QUERY_REMAINING_STORAGE_OFFSET = 24;
inline constexpr UINTN SMI_QUERY_MAXIMUM_VARIABLE_OFFSET = 32;
inline constexpr UINTN SMI_QUERY_SIZE = 40;

// End of boot: the header alone.
inline constexpr UINTN SMI_END_OF_BOOT_SIZE = 8;
