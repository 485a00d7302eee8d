#include "varstore/update/flash_range.h"

#include "varstore/update/flash_status_codes.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/update_context.h"

inline constexpr UINTN FLASH_BLOCK_MASK = 0xFFF;

bool FlashProgram(const UpdateContext* context, const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size,
                  const void* source) {
  if (size == 0) return true;
  if (EfiError(flash->FlashWrite(address, size, source))) {
    FlashReportWriteError(context);
    return false;
  }
  return true;
}

bool FlashReadRange(const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size, void* buffer) {
  if (size == 0) return true;
  return !EfiError(flash->FlashRead(address, size, buffer));
}

// The flash erases whole 4 KiB blocks. The bytes of the first and last block that lie
// outside the range belong to someone else (the area header, a neighbouring record), so
// they are saved first and programmed back after the erase.
bool FlashEraseRange(const UpdateContext* context, const NVRAM_FLASH_INTERFACE* flash, UINTN address, UINTN size) {
  if (size == 0) return true;
  if (size - 1 > ~UINTN{0} - address) return false;
  const UINTN head = address & FLASH_BLOCK_MASK;
  const UINTN tail = FLASH_BLOCK_MASK - ((address + size - 1) & FLASH_BLOCK_MASK);
  UINT8* saved = nullptr;
  if (head + tail > 0) {
    if (context == nullptr) return false;
    saved = ScratchTake(context->Scratch, head + tail);
    if (saved == nullptr) return false;
    if (!FlashReadRange(flash, address - head, head, saved) ||
        !FlashReadRange(flash, address + size, tail, saved + head)) {
      ScratchRelease(context->Scratch, saved);
      return false;
    }
  }
  bool ok = !EfiError(flash->FlashErase(address, size));
  if (ok) ok = FlashProgram(context, flash, address - head, head, saved);
  if (ok) ok = FlashProgram(context, flash, address + size, tail, saved + head);
  if (saved != nullptr) ScratchRelease(context->Scratch, saved);
  if (!ok) FlashReportWriteErrorAlways(context);
  return ok;
}
