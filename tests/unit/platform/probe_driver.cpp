/*
 * Implements a driver whose entry resets its record, finds the SMM services table and then acts on
 * the wishes in gProbe. The handler and the notification it registers are plain functions without
 * a context argument, so they too write to gProbe, where tests read the results. Tests set the
 * wishes before booting, since the entry reads them once.
 */
#include "probe_driver.h"

#include "platform/guids.h"
#include "platform/smm_base2.h"

namespace probe {

ProbeState gProbe;

namespace {

UINT32 gProbeInterface = 0x50524F42;  // what PROBE_PROTOCOL_GUID carries

EFI_STATUS EFIAPI ProbeHandler(EFI_HANDLE, const void*, void* CommBuffer, UINTN* CommBufferSize) {
  ++gProbe.smi_calls;
  // A missing size pointer is recorded as 0, the same as an empty buffer.
  gProbe.last_smi_size = CommBufferSize == nullptr ? 0 : *CommBufferSize;
  if (CommBuffer != nullptr && CommBufferSize != nullptr && *CommBufferSize > 0) {
    ++*static_cast<UINT8*>(CommBuffer);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle) {
  gProbe.notifications.push_back({*Protocol, Interface, Handle});
  return EFI_SUCCESS;
}

}  // namespace

void ProbeReset() {
  // Starting from the defaults clears the record. A wish added to ProbeState must be copied here
  // as well, or the entry would drop it before acting on it.
  ProbeState wishes;
  wishes.register_handler = gProbe.register_handler;
  wishes.notify_ready_to_lock = gProbe.notify_ready_to_lock;
  wishes.pool_bytes_kept = gProbe.pool_bytes_kept;
  gProbe = wishes;
}

EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ProbeReset();
  // Both arguments are stored before the first call that can fail, so a test can check them even
  // when the entry returns an error.
  gProbe.image = ImageHandle;
  gProbe.system_table = SystemTable;
  void* base2 = nullptr;
  EFI_STATUS status = SystemTable->BootServices->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &base2);
  if (EfiError(status)) {
    return status;
  }
  auto* smmBase = static_cast<EFI_SMM_BASE2_PROTOCOL*>(base2);
  status = smmBase->GetSmstLocation(smmBase, &gProbe.smst);
  if (EfiError(status)) {
    return status;
  }
  EFI_SMM_SYSTEM_TABLE2* smst = gProbe.smst;
  if (gProbe.pool_bytes_kept != 0) {
    status = smst->SmmAllocatePool(EfiRuntimeServicesData, gProbe.pool_bytes_kept, &gProbe.kept_pool);
    if (EfiError(status)) {
      return status;
    }
  }
  if (gProbe.register_handler) {
    EFI_HANDLE dispatch = nullptr;
    status = smst->SmiHandlerRegister(&ProbeHandler, &PROBE_HANDLER_GUID, &dispatch);
    if (EfiError(status)) {
      return status;
    }
  }
  if (gProbe.notify_ready_to_lock) {
    void* registration = nullptr;
    smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, &ProbeNotify, &registration);
  }
  EFI_HANDLE handle = nullptr;
  return smst->SmmInstallProtocolInterface(&handle, &PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gProbeInterface);
}

}  // namespace probe
