// The memory-overwrite request lock. Once SMM is locked, writes of the two memory-overwrite
// variables pass this filter before anything else: the control byte takes only the values
// the platform reset-attack mitigation defines, and the lock variable can lock it, plainly or
// with an 8-byte key that unlocks it once. The key lives in SMRAM only and never reaches a store.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/services/get_variable_hooks.h"

struct ServicesContext;

inline constexpr CHAR16 MOR_CONTROL_NAME[] = u"MemoryOverwriteRequestControl";
inline constexpr CHAR16 MOR_LOCK_NAME[] = u"MemoryOverwriteRequestControlLock";

// Attributes both variables must be written with: NV, BS, RT.
inline constexpr UINT32 MOR_ATTRIBUTES = 0x07;

// What "MemoryOverwriteRequestControlLock" holds.
inline constexpr UINT8 MOR_LOCK_UNLOCKED = 0;
inline constexpr UINT8 MOR_LOCK_LOCKED = 1;
inline constexpr UINT8 MOR_LOCK_LOCKED_WITH_KEY = 2;
inline constexpr UINTN MOR_LOCK_KEY_SIZE = 8;

// Bits "MemoryOverwriteRequestControl" may carry: clear memory, and disable the automatic
// detection, which alone (0x10) means nothing.
inline constexpr UINT8 MOR_CONTROL_CLEAR_MEMORY = 0x01;
inline constexpr UINT8 MOR_CONTROL_DISABLE_AUTO_DETECT = 0x10;

// Lives in SMRAM only: the key in particular is never written to a store, and every boot
// starts unlocked with no key.
struct MorLockState {
  bool MorFilterArmed = false;  // set once ready-to-lock has initialised both variables
  bool MorLocked = false;
  UINT64 MorLockKey = 0;  // 0: no key, also after one attempt spent it
};

// EFI_UNSUPPORTED: not handled here, the request goes on to the write pipeline. Any other
// status is the final answer of SetVariable.
EFI_STATUS EFIAPI MorSetVariableFilter(const ServicesContext* context, const CHAR16* VariableName,
                                       const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                       const void* Data);

// The SMM ready-to-lock notification: marks SMM locked, starts the lock unlocked (whatever
// the lock variable held before this boot), creates the control variable if it is missing,
// and arms the filter. Always EFI_SUCCESS.
EFI_STATUS EFIAPI SmmReadyToLockNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);

// What ready-to-lock does to the services: locks on, the MOR lock open with no key, a
// "MemoryOverwriteRequestControl" created when the reads through `getHooks` find none, and
// the MOR filter armed.
void MorReadyToLock(const ServicesContext* context, const GET_VARIABLE_HOOK* getHooks);
