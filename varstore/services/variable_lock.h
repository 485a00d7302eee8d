// The variable lock list: variables that boot-time firmware asked to make read-only before
// SMM was locked. Once SmmLocked is set, a SetVariable of a listed variable is refused,
// except while CheckVariableLocks is cleared (writes through EFI_SMM_VARIABLE_PROTOCOL).
//
// The list lives in one block of SMM pool, laid out in bytes (little-endian):
//   header, 24 bytes: NextFree (address of the next entry), Capacity (block size - 24),
//                     Count (entries written)
//   entries back to back: EntrySize (8 bytes, a multiple of 8), VendorGuid (16 bytes),
//                         the UTF-16 name with its NUL, zero padding up to EntrySize
// Entries end at block start + Capacity, so the block's last 24 bytes stay unused. The list
// only grows, and only before SmmLocked.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/service_flags.h"

inline constexpr UINTN VARIABLE_LOCK_LIST_SIZE = 0x18000;
inline constexpr UINTN VARIABLE_LOCK_HEADER_SIZE = 24;
inline constexpr UINTN VARIABLE_LOCK_NEXT_FREE_OFFSET = 0;
inline constexpr UINTN VARIABLE_LOCK_CAPACITY_OFFSET = 8;
inline constexpr UINTN VARIABLE_LOCK_COUNT_OFFSET = 16;

inline constexpr UINTN VARIABLE_LOCK_ENTRY_SIZE_OFFSET = 0;
inline constexpr UINTN VARIABLE_LOCK_ENTRY_GUID_OFFSET = 8;
inline constexpr UINTN VARIABLE_LOCK_ENTRY_NAME_OFFSET = 24;
inline constexpr UINTN VARIABLE_LOCK_ENTRY_ALIGNMENT = 8;

// The block the list lives in; Block is NULL until start-up hands one over.
struct VariableLockList {
  UINT8* Block = nullptr;
  UINTN BlockSize = 0;
};

// Takes `block` (VARIABLE_LOCK_LIST_SIZE bytes at start-up) as the list and writes an empty
// header into it. A block too small for a header and one entry header leaves no list:
// registrations then run out of room and no variable is locked.
void VariableLockListAttach(VariableLockList* list, UINT8* block, UINTN size);

// EFI_SUCCESS, EFI_INVALID_PARAMETER (no GUID, no or empty name), EFI_ACCESS_DENIED (SMM
// already locked) or EFI_OUT_OF_RESOURCES (list full). The name must be NUL-terminated.
EFI_STATUS RegisterVariableLock(VariableLockList* list, const ServiceFlags& flags, const CHAR16* variableName,
                                const EFI_GUID* vendorGuid);

// EFI_WRITE_PROTECTED for a listed variable once SmmLocked is set and while
// CheckVariableLocks is set, else EFI_SUCCESS.
EFI_STATUS CheckVariableLock(const VariableLockList& list, const ServiceFlags& flags, const CHAR16* variableName,
                             const EFI_GUID* vendorGuid);
