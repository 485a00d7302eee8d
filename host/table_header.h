// The header in front of every services table the host builds, with the revisions the host
// claims: UEFI 2.70 for the UEFI tables, PI 1.70 for the SMM and DXE ones. CRC32 stays 0;
// nothing on the host checks it. The system table and the SMM services table name the same
// firmware vendor.
#pragma once

#include <cstdint>

#include "platform/efi_table_header.h"
#include "platform/efi_types.h"

namespace host {

inline constexpr std::uint32_t UEFI_TABLE_REVISION = (2U << 16) | 70U;
inline constexpr std::uint32_t PI_TABLE_REVISION = (1U << 16) | 70U;
inline constexpr CHAR16 HOST_FIRMWARE_VENDOR[] = u"Host platform";

inline EFI_TABLE_HEADER TableHeader(std::uint64_t signature, std::uint32_t revision, std::size_t tableSize) {
  return EFI_TABLE_HEADER{signature, revision, static_cast<std::uint32_t>(tableSize), 0, 0};
}

}  // namespace host
