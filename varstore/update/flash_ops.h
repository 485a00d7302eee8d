// FlashOps: the nine operations through which every change to a writable store's image
// is made. The memory-only variant changes the image alone; the flash-backed variant
// programs flash first and mirrors each change into the image, so the image in SMRAM
// always equals the flash area it came from.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/flash_protocol.h"

struct FlashOps;
struct UpdateContext;

using FLASH_OPS_ENABLE_WRITES = BOOLEAN(EFIAPI*)(FlashOps* ops, UINT8* address, UINTN size);
using FLASH_OPS_DISABLE_WRITES = BOOLEAN(EFIAPI*)(FlashOps* ops, UINT8* address, UINTN size);
using FLASH_OPS_ERASE = BOOLEAN(EFIAPI*)(FlashOps* ops, UINT8* address, UINTN size);
using FLASH_OPS_PROGRAM = BOOLEAN(EFIAPI*)(FlashOps* ops, UINT8* address, UINTN size, const void* source);
using FLASH_OPS_BEGIN_REWRITE = EFI_STATUS(EFIAPI*)(FlashOps* ops, UINT8* image, UINTN size);
using FLASH_OPS_END_REWRITE = EFI_STATUS(EFIAPI*)(FlashOps* ops, BOOLEAN failed, UINT8* image);
using FLASH_OPS_CONVERT_POINTERS = EFI_STATUS(EFIAPI*)(FlashOps* ops, UINT8* image);
using FLASH_OPS_CHECK_STORE = EFI_STATUS(EFIAPI*)(FlashOps* ops, UINT8* image);
using FLASH_OPS_LOAD_STORE = EFI_STATUS(EFIAPI*)(FlashOps* ops, UINT8* image, UINTN size, BOOLEAN noRepair,
                                                 UINT32* dataOffset);

struct FlashOps {
  FLASH_OPS_ENABLE_WRITES EnableWrites;
  FLASH_OPS_DISABLE_WRITES DisableWrites;
  FLASH_OPS_ERASE Erase;
  FLASH_OPS_PROGRAM Program;
  FLASH_OPS_BEGIN_REWRITE BeginRewrite;
  FLASH_OPS_END_REWRITE EndRewrite;
  FLASH_OPS_CONVERT_POINTERS ConvertPointers;
  FLASH_OPS_CHECK_STORE CheckStore;
  FLASH_OPS_LOAD_STORE LoadStore;
};
static_assert(sizeof(FlashOps) == 9 * sizeof(void*));

// The live store's operations. MainArea and BackupArea change roles during a rewrite;
// whoever swaps them recomputes ImageToFlash at once.
struct FlashBackedOps {
  FlashOps Ops;
  EFI_PHYSICAL_ADDRESS BackupArea;  // 0: the platform has one area only
  INT64 ImageToFlash;               // MainArea - image; 0: the image is the flash itself
  EFI_PHYSICAL_ADDRESS MainArea;
  NVRAM_FLASH_INTERFACE* Flash;
  // Size of the image the operations serve, recorded by LoadStore and BeginRewrite: the
  // slots that are handed only the image use it to bound their header reads.
  UINTN ImageSize;
  // Set while a rewrite has swapped the areas, so a failed rewrite swaps back only what
  // it swapped: a rewrite that failed before the swap must leave the roles alone.
  bool RewriteSwapped;
  // Where flash errors and rewrites are reported, the scratch pool a partial-block erase
  // saves into, and the pointer conversion; the driver's own, alive as long as the store.
  const UpdateContext* Context;
};
static_assert(offsetof(FlashBackedOps, BackupArea) == sizeof(FlashOps));

inline FlashBackedOps* FlashBackedOpsOf(FlashOps* ops) { return reinterpret_cast<FlashBackedOps*>(ops); }

// The memory-only operations of a store whose rewrites are reported (the volatile store, a
// live store kept in memory). Working copies run them with no context and report nothing.
struct MemoryBackedOps {
  FlashOps Ops;
  const UpdateContext* Context;
};
static_assert(offsetof(MemoryBackedOps, Context) == sizeof(FlashOps));

inline MemoryBackedOps* MemoryBackedOpsOf(FlashOps* ops) { return reinterpret_cast<MemoryBackedOps*>(ops); }
