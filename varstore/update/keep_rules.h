// Which variables survive when a store is compacted, resynchronised after a re-flash,
// replaced or reset to its defaults. The keep functions answer for one variable; the keep
// lists combine them, and KeepIfAny is the filter the copy runs with a list as context.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"

// context: what the keep function reads, handed on by KeepIfAny from its keep list.
using KEEP_FUNCTION = BOOLEAN (*)(const void* context, const CHAR16* name, const EFI_GUID* guid);

// What KeepIfAny runs: a NULL-terminated list of KEEP_FUNCTION and the context each is
// handed (the store table, for a list with KeepIfDefaultsOrHasDefault).
struct KeepList {
  const KEEP_FUNCTION* Functions = nullptr;
  const void* Context = nullptr;
};

// NULL-terminated.
extern const KEEP_FUNCTION CompactionKeepList[];
extern const KEEP_FUNCTION ProtectedKeepList[];

// The protected list needs no context.
inline constexpr KeepList PROTECTED_KEEP = {ProtectedKeepList, nullptr};

BOOLEAN KeepIfProtected(const void* context, const CHAR16* name, const EFI_GUID* guid);
BOOLEAN KeepIfGlobalOrVendor(const void* context, const CHAR16* name, const EFI_GUID* guid);
// The defaults images themselves, and every variable that some default store also holds.
// context: the const NvramStoreTable whose default stores are asked; null asks none.
BOOLEAN KeepIfDefaultsOrHasDefault(const void* context, const CHAR16* name, const EFI_GUID* guid);

// keepList is a KeepList; FALSE for a NULL keep list or an empty or NULL list of functions.
BOOLEAN KeepIfAny(const void* keepList, const CHAR16* name, const EFI_GUID* guid);

inline constexpr UINT32 KEEP_RESET_WITHOUT_DEFAULT = 0x01;  // keep what the defaults do not hold
inline constexpr UINT32 KEEP_RESET_PROTECTED = 0x02;        // keep the protected variables

struct DefaultsResetContext {
  const NvramStore* Defaults = nullptr;  // the default store of the reset's source; may be null
  UINT32 Mode = 0;
};

// context: a DefaultsResetContext, or NULL to keep everything but the defaults variables.
BOOLEAN KeepForDefaultsReset(const void* context, const CHAR16* name, const EFI_GUID* guid);
