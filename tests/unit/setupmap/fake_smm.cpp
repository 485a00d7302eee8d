/*
 * Lets SetupMapSmmEntry run in an ordinary process by handing it fake boot services and a fake SMM
 * services table. The constructor fills in the function pointers, and Boot passes the system table
 * to the driver entry. The callbacks are static and carry no object of their own, so they reach
 * their settings and records through current_, which names the FakeSmm constructed last.
 */
#include "fake_smm.h"

#include <cstdint>

#include "platform/guids.h"
#include "setupmap/setup_map_entry.h"

FakeSmm* FakeSmm::current_ = nullptr;

FakeSmm::FakeSmm() {
  current_ = this;
  BootServices.LocateProtocol = LocateProtocol;
  SystemTable.BootServices = &BootServices;
  Base2.InSmm = InSmm;
  Base2.GetSmstLocation = GetSmstLocation;
  Smst.Hdr.Signature = EFI_SMM_SYSTEM_TABLE2_SIGNATURE;
  Smst.SmmInstallProtocolInterface = InstallProtocolInterface;
}

// Clears current_ whichever instance it names, so no FakeSmm can be booted after this until a new
// one is constructed.
FakeSmm::~FakeSmm() { current_ = nullptr; }

EFI_STATUS FakeSmm::Boot() {
  // The address of this local serves as a non-null image handle and is valid only during the call.
  int image = 0;
  return SetupMapSmmEntry(&image, &SystemTable);
}

// Failed installs are recorded too, so a result here does not prove that the install succeeded. If
// several match, the last one wins.
const SetupFieldMapProtocol* FakeSmm::Protocol() const {
  const SetupFieldMapProtocol* found = nullptr;
  for (const Install& install : Installs) {
    if (GuidEqual(&install.Protocol, &SETUP_FIELD_MAP_PROTOCOL_GUID)) {
      found = static_cast<const SetupFieldMapProtocol*>(install.Interface);
    }
  }
  return found;
}

EFI_STATUS EFIAPI FakeSmm::LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  (void)Registration;
  if (current_->LocateStatus != EFI_SUCCESS) {
    return current_->LocateStatus;
  }
  if (!GuidEqual(Protocol, &EFI_SMM_BASE2_PROTOCOL_GUID)) {
    return EFI_NOT_FOUND;
  }
  *Interface = &current_->Base2;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSmm::InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
  (void)This;
  ++current_->InSmmCalls;
  *InSmram = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSmm::GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst) {
  // Counted before any check, so refused calls show up in the tests as well.
  ++current_->GetSmstCalls;
  if (This != &current_->Base2) {
    return EFI_INVALID_PARAMETER;
  }
  if (current_->GetSmstStatus != EFI_SUCCESS) {
    return current_->GetSmstStatus;
  }
  *Smst = &current_->Smst;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSmm::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, void* Interface) {
  // Recorded before the status check and before *Handle is overwritten, which keeps failed
  // attempts and the incoming handle visible.
  current_->Installs.push_back({*Handle, *Protocol, InterfaceType, Interface});
  if (current_->InstallStatus != EFI_SUCCESS) {
    return current_->InstallStatus;
  }
  // A new handle is any value the core chooses; a counter keeps them distinct.
  *Handle = reinterpret_cast<EFI_HANDLE>(static_cast<std::uintptr_t>(0x1000 + ++current_->handles_));
  return EFI_SUCCESS;
}
