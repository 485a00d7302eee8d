/*
 * Copies the machine's SMRAM map into SMM pool memory once, then answers from that copy whether a
 * buffer touches SMRAM. The read leaves the copy in gVarStore.Platform.Smram, the overlap test
 * consults it without calling firmware, and the release frees and clears it. The read needs
 * BootServices and Smst to be set beforehand.
 */
#include "varstore/startup/smram_ranges.h"

#include "platform/guids.h"
#include "platform/smm_access2.h"
#include "platform/smm_system_table.h"
#include "platform/system_table.h"
#include "varstore/driver_state.h"

EFI_STATUS SmramRangesRead() {
  PlatformServices& p = gVarStore.Platform;
  const EFI_BOOT_SERVICES* bs = p.BootServices;
  if (bs == nullptr || bs->LocateProtocol == nullptr) return EFI_NOT_FOUND;
  void* interface = nullptr;
  if (EfiError(bs->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &interface)) || interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* access = static_cast<const EFI_SMM_ACCESS2_PROTOCOL*>(interface);
  UINTN size = 0;
  // With no buffer the call can only report the bytes it needs, so EFI_BUFFER_TOO_SMALL is the one
  // good answer here.
  if (access->GetCapabilities(access, &size, nullptr) != EFI_BUFFER_TOO_SMALL || size == 0) return EFI_NOT_FOUND;
  // The ranges are consulted for as long as the driver runs, so they live in SMRAM.
  const EFI_SMM_SYSTEM_TABLE2* smst = p.Smst;
  void* buffer = nullptr;
  if (smst == nullptr || EfiError(smst->SmmAllocatePool(EfiRuntimeServicesData, size, &buffer)) ||
      buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EfiError(access->GetCapabilities(access, &size, static_cast<EFI_SMRAM_DESCRIPTOR*>(buffer)))) {
    smst->SmmFreePool(buffer);
    return EFI_NOT_FOUND;
  }
  if (size < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    smst->SmmFreePool(buffer);
    return EFI_NOT_FOUND;
  }
  p.Smram.Ranges = static_cast<const EFI_SMRAM_DESCRIPTOR*>(buffer);
  p.Smram.Count = size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

void SmramRangesRelease() {
  PlatformServices& p = gVarStore.Platform;
  if (p.Smram.Ranges != nullptr && p.Smst != nullptr) {
    p.Smst->SmmFreePool(const_cast<EFI_SMRAM_DESCRIPTOR*>(p.Smram.Ranges));
  }
  // Cleared so that a second release frees nothing, and SmramOverlaps goes back to answering true
  // for every address.
  p.Smram = SmramRanges{};
}

bool SmramOverlaps(const void* address, UINTN size) {
  const UINTN start = reinterpret_cast<UINTN>(address);
  // Ruling out wrap here keeps start + size below from overflowing.
  if (size > ~UINTN{0} - start) return true;
  const SmramRanges& smram = gVarStore.Platform.Smram;
  // Without the ranges no address can be shown to lie outside SMRAM.
  if (smram.Ranges == nullptr || smram.Count == 0) return true;
  for (UINTN i = 0; i < smram.Count; ++i) {
    const EFI_SMRAM_DESCRIPTOR& r = smram.Ranges[i];
    const UINT64 rangeEnd =
        r.PhysicalSize > ~UINT64{0} - r.PhysicalStart ? ~UINT64{0} : r.PhysicalStart + r.PhysicalSize;
    // Both ends are exclusive: against a range from 0x1000 to 0x2000, start 0xF00 with size 0x100
    // misses, while size 0x101 overlaps.
    if (start < rangeEnd && start + size > r.PhysicalStart) return true;
  }
  return false;
}
