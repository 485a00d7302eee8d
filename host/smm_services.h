// The SMM services table (EFI_SMM_SYSTEM_TABLE2) as the host's SMM core fills it: pool and
// pages from the SMRAM arena, the SMM protocol database with its notifications, SMI handler
// registration and SmiManage, and the SMM configuration table. The members the host does not
// provide stay null.
//
// The SMM configuration table starts out holding, under SMM_RUNTIME_TABLE_GUID, a
// runtime-services table for drivers to patch (when the platform is configured with one).
// Its variable slots answer EFI_UNSUPPORTED until a driver writes its own functions there.
#pragma once

#include "host/configuration_table.h"
#include "platform/runtime_services.h"
#include "platform/smm_system_table.h"

namespace host {

class SmmServices {
 public:
  SmmServices();
  SmmServices(const SmmServices&) = delete;
  SmmServices& operator=(const SmmServices&) = delete;

  EFI_SMM_SYSTEM_TABLE2* Table() { return &table_; }
  ConfigurationTable& Configuration() { return configuration_; }
  // The table offered under SMM_RUNTIME_TABLE_GUID, as it stands now.
  EFI_RUNTIME_SERVICES* RuntimeTableToPatch() { return &runtime_; }

 private:
  EFI_SMM_SYSTEM_TABLE2 table_{};
  ConfigurationTable configuration_;
  EFI_RUNTIME_SERVICES runtime_{};
};

}  // namespace host
