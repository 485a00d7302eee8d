/*
 * Answers memory-space queries from a list of regions set at construction. The table's function
 * pointer leads through the current platform to the method, which scans the regions in order and
 * copies out the first one that contains the address.
 */
#include "host/dxe_services.h"

#include "host/platform.h"
#include "host/table_header.h"

namespace host {
namespace {

EFI_STATUS EFIAPI GetMemorySpaceDescriptorRoute(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor) {
  return PlatformRoute([&](Platform& p) { return p.Dxe().GetMemorySpaceDescriptor(BaseAddress, Descriptor); });
}

}  // namespace

DxeServices::DxeServices(std::vector<MemorySpaceRegion> regions) : regions_(std::move(regions)) {
  table_.Hdr = TableHeader(DXE_SERVICES_SIGNATURE, PI_TABLE_REVISION, sizeof(EFI_DXE_SERVICES));
  table_.GetMemorySpaceDescriptor = &GetMemorySpaceDescriptorRoute;
}

EFI_STATUS DxeServices::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS address,
                                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  ++queries_;
  if (descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const MemorySpaceRegion& region : regions_) {
    // Subtracting the base avoids base + length, which could overflow. With base 0x1000 and length
    // 0x100, 0x10FF matches and 0x1100 does not; a zero-length region matches nothing.
    if (address >= region.base && address - region.base < region.length) {
      *descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{
          region.base, region.length, region.capabilities, region.attributes, region.type, nullptr, nullptr};
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace host
