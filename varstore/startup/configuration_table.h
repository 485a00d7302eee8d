// Tables found by GUID in the system configuration table and the SMM configuration table.
#pragma once

#include "platform/efi_guid.h"
#include "platform/smm_system_table.h"
#include "platform/system_table.h"

void* SystemConfigurationTable(const EFI_SYSTEM_TABLE* systemTable, const EFI_GUID* guid);
void* SmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* smst, const EFI_GUID* guid);
