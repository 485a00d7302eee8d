#include "varstore/startup/configuration_table.h"

namespace {

void* FindTable(const EFI_CONFIGURATION_TABLE* table, UINTN count, const EFI_GUID* guid) {
  if (table == nullptr) return nullptr;
  for (UINTN i = 0; i < count; ++i) {
    if (GuidEqual(&table[i].VendorGuid, guid)) return table[i].VendorTable;
  }
  return nullptr;
}

}  // namespace

void* SystemConfigurationTable(const EFI_SYSTEM_TABLE* systemTable, const EFI_GUID* guid) {
  if (systemTable == nullptr) return nullptr;
  return FindTable(systemTable->ConfigurationTable, systemTable->NumberOfTableEntries, guid);
}

void* SmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* smst, const EFI_GUID* guid) {
  if (smst == nullptr) return nullptr;
  return FindTable(smst->SmmConfigurationTable, smst->NumberOfTableEntries, guid);
}
