#include "varstore/startup/flash_region.h"

#include "platform/dxe_services.h"
#include "varstore/driver_state.h"
#include "varstore/startup/configuration_table.h"

namespace {

bool Inside(EFI_PHYSICAL_ADDRESS area, UINT64 size, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& d) {
  if (size > ~UINT64{0} - area || d.Length > ~UINT64{0} - d.BaseAddress) return false;
  return area >= d.BaseAddress && area + size <= d.BaseAddress + d.Length;
}

}  // namespace

// The region counts only if both areas lie inside it; otherwise it stays empty.
void NvramQueryFlashRegion(EFI_PHYSICAL_ADDRESS mainArea, EFI_PHYSICAL_ADDRESS backupArea, UINT64 areaSize) {
  FlashRegion& region = gVarStore.Startup.Flash;
  if (region.Queried) return;
  region = FlashRegion{};
  region.Queried = true;
  const auto* dxe = static_cast<const EFI_DXE_SERVICES*>(
      SystemConfigurationTable(gVarStore.Platform.SystemTable, &EFI_DXE_SERVICES_TABLE_GUID));
  if (dxe == nullptr || dxe->GetMemorySpaceDescriptor == nullptr) return;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
  if (EfiError(dxe->GetMemorySpaceDescriptor(mainArea, &descriptor))) return;
  if (!Inside(mainArea, areaSize, descriptor)) return;
  if (backupArea != 0 && !Inside(backupArea, areaSize, descriptor)) return;
  region.Base = descriptor.BaseAddress;
  region.Length = descriptor.Length;
}
