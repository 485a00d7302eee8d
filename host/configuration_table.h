// A configuration table: (GUID, pointer) pairs that a services table publishes as a count
// and an array. The platform keeps two, the system configuration table (HOB list, DXE
// services) and the SMM configuration table. Installing a GUID again replaces its pointer;
// a null table removes the entry. After every change the owning services table's count and
// array members are rewritten, since a caller walks them directly.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/system_table.h"

namespace host {

class ConfigurationTable {
 public:
  // The members of the services table that publish this table.
  ConfigurationTable(UINTN* count, EFI_CONFIGURATION_TABLE** entries);
  ConfigurationTable(const ConfigurationTable&) = delete;
  ConfigurationTable& operator=(const ConfigurationTable&) = delete;

  // `size` is what the installer said the table holds; only the SMM table is told one.
  EFI_STATUS Install(const EFI_GUID* guid, void* table, std::optional<UINTN> size = std::nullopt);
  void* Find(const EFI_GUID& guid) const;
  std::optional<UINTN> SizeOf(const EFI_GUID& guid) const;
  std::size_t Count() const { return entries_.size(); }
  std::size_t Installs() const { return installs_; }

 private:
  void Publish();

  UINTN* count_;
  EFI_CONFIGURATION_TABLE** published_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
  std::vector<std::optional<UINTN>> sizes_;
  std::size_t installs_ = 0;
};

}  // namespace host
