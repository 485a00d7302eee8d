// EFI_MEMORY_TYPE and EFI_ALLOCATE_TYPE as UEFI numbers them.
#pragma once

// Values come from position alone, making EfiRuntimeServicesCode 5 and EfiRuntimeServicesData 6;
// inserting an entry would renumber those after it.
enum EFI_MEMORY_TYPE : unsigned {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};

// MaxAllocateType, 3, only bounds the range.
enum EFI_ALLOCATE_TYPE : unsigned { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

inline constexpr unsigned long long EFI_PAGE_SIZE = 0x1000;
