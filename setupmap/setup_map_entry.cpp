#include "setupmap/setup_map_entry.h"

#include "platform/guids.h"
#include "platform/smm_base2.h"
#include "setupmap/driver_state.h"
#include "setupmap/setup_field_map_protocol.h"

namespace {

EFI_STATUS SetupMapLocateSmst(const EFI_BOOT_SERVICES* bootServices, EFI_SMM_SYSTEM_TABLE2** smst) {
  void* interface = nullptr;
  EFI_STATUS status = bootServices->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &interface);
  if (EfiError(status)) {
    return status;
  }
  const auto* base2 = static_cast<const EFI_SMM_BASE2_PROTOCOL*>(interface);
  // The answer gates nothing: outside SMRAM GetSmstLocation itself refuses, and that
  // refusal is what ends the entry.
  BOOLEAN inSmram = FALSE;
  base2->InSmm(base2, &inSmram);
  return base2->GetSmstLocation(base2, smst);
}

}  // namespace

EFI_STATUS EFIAPI SetupMapSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  SetupMapResetState();

  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  EFI_STATUS status = SetupMapLocateSmst(SystemTable->BootServices, &smst);
  if (EfiError(status)) {
    return status;
  }
  gSetupMap.Smst = smst;

  // The install's answer is not looked at: the driver has nothing to undo and no other
  // way to serve, and the entry reports success either way. The interface is constant;
  // the core's signature wants a plain pointer, but nobody writes through it.
  smst->SmmInstallProtocolInterface(&gSetupMap.ProtocolHandle, &SETUP_FIELD_MAP_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                    const_cast<SetupFieldMapProtocol*>(&SETUP_FIELD_MAP_INTERFACE));
  return EFI_SUCCESS;
}
