#include "varstore/update/reset_to_defaults.h"

#include "platform/boot_services.h"
#include "platform/firmware_volume2.h"
#include "platform/guids.h"
#include "platform/memory.h"
#include "platform/status_code.h"
#include "varstore/platform_services/platform_services.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/store/store_table.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/copy_variables.h"
#include "varstore/update/flash_status_codes.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace {

// The built-in defaults file as ReadSection handed it over; the buffer is the boot
// services' pool and goes back to them.
struct FirmwareDefaults {
  void* Buffer = nullptr;
  UINTN Size = 0;
};

EFI_STATUS ReadDefaultsFromVolume(const EFI_BOOT_SERVICES* boot, EFI_HANDLE handle, FirmwareDefaults* out) {
  void* interface = nullptr;
  EFI_STATUS status = boot->HandleProtocol(handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface);
  if (EfiError(status)) return status;
  if (interface == nullptr) return EFI_NOT_FOUND;
  const auto* volume = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
  void* buffer = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  status =
      volume->ReadSection(volume, &NVRAM_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, &buffer, &size, &authentication);
  if (EfiError(status)) return status;
  // A volume that reports success without a buffer has handed over nothing to read.
  if (buffer == nullptr) return EFI_NOT_FOUND;
  *out = FirmwareDefaults{buffer, size};
  return EFI_SUCCESS;
}

// The first volume that yields the file wins; otherwise the status of the last attempt
// (EFI_NOT_FOUND when there was none to make).
EFI_STATUS FindFirmwareDefaults(const EFI_BOOT_SERVICES* boot, FirmwareDefaults* out) {
  if (boot == nullptr) return EFI_NOT_FOUND;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EfiError(
          boot->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count, &handles)) ||
      handles == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The handle list is pool the listing allocated for this search; it goes back once the
  // search is over.
  EFI_STATUS status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    status = ReadDefaultsFromVolume(boot, handles[i], out);
    if (!EfiError(status)) break;
  }
  boot->FreePool(handles);
  return status;
}

void DescribeFirmwareDefaults(const FirmwareDefaults& defaults, NvramStore* source) {
  *source = NvramStore{};
  source->Image = static_cast<UINT8*>(defaults.Buffer);
  source->ImageSize = defaults.Size;
  source->StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
  source->HeaderSize = 0;
  NvramStoreInit(source);
}

// Copies both defaults variables from source; *found tells whether the source held either.
EFI_STATUS CopyDefaultsVariables(ScratchPool* scratch, NvramStore* source, NvramStore* copy, bool* found) {
  *found = false;
  const CHAR16* const names[] = {NVRAM_STD_DEFAULTS_NAME, NVRAM_MFG_DEFAULTS_NAME};
  for (const CHAR16* name : names) {
    const EFI_STATUS status = CopyVariable(scratch, name, &NVRAM_DEFAULTS_GUID, source, copy);
    if (status == EFI_NOT_FOUND) continue;
    if (EfiError(status)) return status;
    *found = true;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildResetImage(ScratchPool* scratch, NvramStore* live, NvramStore* source, UINT32 mode, NvramStore* copy,
                           bool* found) {
  EFI_STATUS status = CopyDefaultsVariables(scratch, source, copy, found);
  if (EfiError(status) || !*found) return status;
  NvramStore defaultsStore;
  const DefaultsResetContext context = {NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, source, &defaultsStore),
                                        mode};
  RECLAIM_POST_STEP post = (mode & KEEP_RESET_PROTECTED) != 0 ? PreserveBootOptions : nullptr;
  return CopyVariables(scratch, live, copy, KeepForDefaultsReset, &context, post);
}

UINTN UsedBytes(const NvramStore* store) { return static_cast<UINTN>(store->RecordsEnd - store->Image); }

EFI_STATUS CommitDefaults(const UpdateContext* context, NvramStore* live, NvramStore* copy) {
  return live->Ops != nullptr ? CommitStoreImage(context, live, copy, live->Ops) : EFI_UNSUPPORTED;
}

// A failed commit leaves the image holding a partial store, or the other area's bytes,
// while flash still holds the old store in its area. Start-up reads variables from the image
// before any write would resynchronise it, so the reset does that itself, once the working
// copy is back in the pool for the resynchronisation's own buffers.
void ReloadAfterFailedCommit(const UpdateContext* context, NvramStore* live, NvramStore* copy) {
  ScratchRelease(context->Scratch, copy->Image);
  copy->Image = nullptr;
  ResyncStore(context, live);
}

}  // namespace

EFI_STATUS ResetToDefaults(const UpdateContext* context, NvramStore* live, BOOLEAN fromFirmwareVolume, UINT32 mode) {
  PlatformReportStatusCode(context->Platform, EFI_PROGRESS_CODE, FLASH_PROGRESS_DEFAULTS_RESET);
  const EFI_BOOT_SERVICES* boot = context->Platform->BootServices;
  NvramStore copy;
  EFI_STATUS status = CreateWorkingCopy(context->Scratch, &copy, live->ImageSize, live->HeaderSize, live->StoreFlags);
  if (EfiError(status)) return status;
  MemCopy(copy.Image, live->Image, live->HeaderSize);

  FirmwareDefaults firmware;
  NvramStore firmwareSource;
  NvramStore* source = live;
  if (fromFirmwareVolume) {
    status = FindFirmwareDefaults(boot, &firmware);
    if (EfiError(status)) {
      ScratchRelease(context->Scratch, copy.Image);
      return status;
    }
    DescribeFirmwareDefaults(firmware, &firmwareSource);
    source = &firmwareSource;
  }

  bool found = false;
  status = BuildResetImage(context->Scratch, live, source, mode, &copy, &found);
  if (firmware.Buffer != nullptr) boot->FreePool(firmware.Buffer);

  if (!EfiError(status)) {
    // A source without either defaults variable has nothing to reset to: rewriting the
    // store would only cost a full erase and rewrite at every boot, since the defaults
    // stay missing and start-up asks again.
    if (!found) {
      status = EFI_NOT_FOUND;
    } else if (copy.RecordsEnd == copy.FirstRecord) {
      status = EFI_SUCCESS;
    } else if (source == live && UsedBytes(&copy) == UsedBytes(live)) {
      status = EFI_SUCCESS;
    } else {
      status = CommitDefaults(context, live, &copy);
      if (EfiError(status)) ReloadAfterFailedCommit(context, live, &copy);
    }
  }
  ScratchRelease(context->Scratch, copy.Image);
  return status;
}
