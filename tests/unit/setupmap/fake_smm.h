// A minimal machine for SetupMapSmm's entry: boot services whose LocateProtocol knows only
// EFI_SMM_BASE2_PROTOCOL, and an SMM services table whose SmmInstallProtocolInterface
// records every install. Each step's answer can be set to make the entry fail there.
#pragma once

#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/smm_base2.h"
#include "platform/smm_system_table.h"
#include "platform/system_table.h"
#include "setupmap/setup_field_map_protocol.h"

class FakeSmm {
 public:
  struct Install {
    EFI_HANDLE HandleIn;  // what *Handle held when the driver called
    EFI_GUID Protocol;
    EFI_INTERFACE_TYPE InterfaceType;
    void* Interface;
  };

  FakeSmm();
  ~FakeSmm();
  FakeSmm(const FakeSmm&) = delete;
  FakeSmm& operator=(const FakeSmm&) = delete;

  EFI_STATUS Boot();

  // The interface of the one install of SETUP_FIELD_MAP_PROTOCOL_GUID, or null.
  const SetupFieldMapProtocol* Protocol() const;

  EFI_STATUS LocateStatus = EFI_SUCCESS;
  EFI_STATUS GetSmstStatus = EFI_SUCCESS;
  EFI_STATUS InstallStatus = EFI_SUCCESS;

  int InSmmCalls = 0;
  int GetSmstCalls = 0;
  std::vector<Install> Installs;

  EFI_BOOT_SERVICES BootServices{};
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_SMM_BASE2_PROTOCOL Base2{};
  EFI_SMM_SYSTEM_TABLE2 Smst{};

 private:
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface);
  static EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  static EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, void* Interface);

  static FakeSmm* current_;
  int handles_ = 0;
};
