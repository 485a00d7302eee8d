// The DXE services table, of which the host provides GetMemorySpaceDescriptor: the
// memory-space map holds the regions the platform was given (by default the flash part,
// memory-mapped I/O, uncached and runtime), and an address outside all of them is
// EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dxe_services.h"
#include "platform/efi_status.h"

namespace host {

inline constexpr std::uint64_t GCD_MEMORY_UC = 0x1;
inline constexpr std::uint64_t GCD_MEMORY_RUNTIME = 0x8000000000000000ULL;

struct MemorySpaceRegion {
  std::uint64_t base = 0;
  std::uint64_t length = 0;
  EFI_GCD_MEMORY_TYPE type = EfiGcdMemoryTypeMemoryMappedIo;
  std::uint64_t capabilities = GCD_MEMORY_UC | GCD_MEMORY_RUNTIME;
  std::uint64_t attributes = GCD_MEMORY_UC | GCD_MEMORY_RUNTIME;
};

class DxeServices {
 public:
  explicit DxeServices(std::vector<MemorySpaceRegion> regions);
  DxeServices(const DxeServices&) = delete;
  DxeServices& operator=(const DxeServices&) = delete;

  EFI_DXE_SERVICES* Table() { return &table_; }
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor);
  std::uint64_t DescriptorQueries() const { return queries_; }

 private:
  std::vector<MemorySpaceRegion> regions_;
  EFI_DXE_SERVICES table_{};
  std::uint64_t queries_ = 0;
};

}  // namespace host
