#include "varstore/startup/var_store_entry.h"

#include "platform/buffer_validation.h"
#include "platform/guids.h"
#include "platform/memory.h"
#include "platform/smm_base2.h"
#include "platform/smm_system_table.h"
#include "platform/status_code.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/driver_state.h"
#include "varstore/platform_services/smm_pages.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/runtime_access.h"
#include "varstore/services/variable_lock.h"
#include "varstore/smi/smi_handler.h"
#include "varstore/startup/boot_image_handoff.h"
#include "varstore/startup/configuration_table.h"
#include "varstore/startup/published_interfaces.h"
#include "varstore/startup/secure_boot_edges.h"
#include "varstore/startup/smm_cpu_io_ports.h"
#include "varstore/startup/smram_ranges.h"
#include "varstore/startup/store_replacement_protocol.h"
#include "varstore/startup/store_setup.h"

namespace {

void* LocateBootProtocol(const EFI_GUID* guid) {
  const EFI_BOOT_SERVICES* bs = gVarStore.Platform.BootServices;
  void* interface = nullptr;
  if (bs == nullptr || bs->LocateProtocol == nullptr || EfiError(bs->LocateProtocol(guid, nullptr, &interface))) {
    return nullptr;
  }
  return interface;
}

void* LocateSmmProtocol(const EFI_GUID* guid) {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  void* interface = nullptr;
  if (smst == nullptr || smst->SmmLocateProtocol == nullptr ||
      EfiError(smst->SmmLocateProtocol(guid, nullptr, &interface))) {
    return nullptr;
  }
  return interface;
}

// The SMM services table, asked of EFI_SMM_BASE2_PROTOCOL, and the runtime-services table
// registered for SMM. The entry looks them up twice: a table registered in between wins.
void LookUpSmmTables() {
  PlatformServices& p = gVarStore.Platform;
  const auto* base = static_cast<const EFI_SMM_BASE2_PROTOCOL*>(LocateBootProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID));
  if (base != nullptr) {
    BOOLEAN inSmram = FALSE;
    base->InSmm(base, &inSmram);
    EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
    if (inSmram && !EfiError(base->GetSmstLocation(base, &smst)) && smst != nullptr) p.Smst = smst;
  }
  auto* patched = static_cast<EFI_RUNTIME_SERVICES*>(SmmConfigurationTable(p.Smst, &SMM_RUNTIME_TABLE_GUID));
  if (patched != nullptr) p.PatchedRuntime = patched;
}

// Ordinary firmware library work: table pointers, the SMRAM ranges, the outside services.
// The status-code runtime protocol and ConvertPointer are boot-time code outside SMRAM:
// SMM must never call them (after ready-to-lock that memory belongs to whoever takes it),
// so they are bound only for a driver that does not run in SMM. In SMM, status codes go
// through the SMM protocol or nowhere. Without the SMRAM ranges no buffer the boot-time
// driver names could be told from SMRAM, so their status ends the entry.
EFI_STATUS PlatformSetUp(EFI_SYSTEM_TABLE* systemTable) {
  PlatformServices& p = gVarStore.Platform;
  p.SystemTable = systemTable;
  p.BootServices = systemTable != nullptr ? systemTable->BootServices : nullptr;
  p.RuntimeServices = systemTable != nullptr ? systemTable->RuntimeServices : nullptr;
  LookUpSmmTables();
  // Without the SMM CPU I/O protocol the build's own default stands (the port instructions
  // in a firmware build).
  if (const BOARD_PORT_IO* ports = SmmCpuIoBoardPorts(p.Smst)) p.BoardPorts = ports;
  const EFI_STATUS smram = SmramRangesRead();
  gVarStore.Arena = ParseArenaReserve(p.Smst, gVarStore.Arena);
  p.BufferValidation =
      static_cast<const NVRAM_BUFFER_VALIDATION_PROTOCOL*>(LocateSmmProtocol(&NVRAM_BUFFER_VALIDATION_PROTOCOL_GUID));
  p.SmmStatusCode =
      static_cast<const EFI_SMM_STATUS_CODE_PROTOCOL*>(LocateSmmProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID));
  if (p.Smst == nullptr) {
    p.ConvertPointer = p.RuntimeServices != nullptr ? p.RuntimeServices->ConvertPointer : nullptr;
    p.RuntimeStatusCode =
        static_cast<const EFI_STATUS_CODE_PROTOCOL*>(LocateBootProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID));
  }
  return smram;
}

// The handoff record must be exactly the 24 bytes the boot-time driver writes: a shorter
// one would leave pointers this driver follows half read.
EFI_STATUS ReadMailbox(UINT8* mailbox) {
  const EFI_RUNTIME_SERVICES* rt = gVarStore.Platform.RuntimeServices;
  if (rt == nullptr || rt->GetVariable == nullptr) return EFI_NOT_FOUND;
  MemFill(mailbox, 0, NVRAM_MAILBOX_SIZE);
  UINTN size = NVRAM_MAILBOX_SIZE;
  const EFI_STATUS status = rt->GetVariable(NVRAM_MAILBOX_NAME, &NVRAM_SMM_COMM_GUID, nullptr, &size, mailbox);
  if (EfiError(status)) return status;
  return size == NVRAM_MAILBOX_SIZE ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS AllocateLockList() {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  if (smst == nullptr || smst->SmmAllocatePool == nullptr) return EFI_OUT_OF_RESOURCES;
  void* block = nullptr;
  const EFI_STATUS status = smst->SmmAllocatePool(EfiRuntimeServicesData, VARIABLE_LOCK_LIST_SIZE, &block);
  if (EfiError(status)) return status;
  gVarStore.Startup.LockListPool = block;
  VariableLockListAttach(&gVarStore.LockList, static_cast<UINT8*>(block), VARIABLE_LOCK_LIST_SIZE);
  return EFI_SUCCESS;
}

// The SMM core unloads a driver whose entry failed, and nothing would ever give back the
// SMRAM it took: the handler it registered is taken out first, so no SMI reaches memory
// that is gone, and every block returns. What it did to flash and to the handoff variable
// stays done.
void ReleaseStartupMemory() {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  StartupState& startup = gVarStore.Startup;
  if (startup.SmiDispatch != nullptr && smst != nullptr && smst->SmiHandlerUnRegister != nullptr) {
    smst->SmiHandlerUnRegister(startup.SmiDispatch);
  }
  startup.SmiDispatch = nullptr;
  SmmPages* const blocks[] = {&startup.LiveImage, &startup.VolatileImage, &startup.ScratchPool, &startup.ReclaimIndex,
                              &startup.NameCachePool};
  for (SmmPages* pages : blocks) SmmPagesFree(smst, pages);
  if (startup.LockListPool != nullptr && smst != nullptr && smst->SmmFreePool != nullptr) {
    smst->SmmFreePool(startup.LockListPool);
  }
  startup.LockListPool = nullptr;
  if (gVarStore.Arena != nullptr && smst != nullptr && smst->SmmFreePool != nullptr)
    smst->SmmFreePool(gVarStore.Arena);
  gVarStore.Arena = nullptr;
  SmramRangesRelease();
}

void InstallProtocols() {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  EFI_HANDLE handle = nullptr;
  smst->SmmInstallProtocolInterface(&handle, &EFI_SMM_VARIABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                    const_cast<EFI_SMM_VARIABLE_PROTOCOL*>(&SmmVariableProtocol));
  smst->SmmInstallProtocolInterface(&handle, &NVRAM_SMM_COMM_GUID, EFI_NATIVE_INTERFACE,
                                    const_cast<EFI_SMM_VARIABLE_PROTOCOL*>(&NvramCommVariableProtocol));
  smst->SmmInstallProtocolInterface(&handle, &NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                    const_cast<StoreReplacementProtocol*>(&STORE_REPLACEMENT_INTERFACE));
}

EFI_STATUS EntrySteps() {
  PlatformServices& p = gVarStore.Platform;
  gVarStore.Startup.Flash.Queried = false;
  EFI_STATUS status = NvramStoreSetup();
  if (EfiError(status)) return status;
  SecureBootEntryStep();
  gVarStore.Mor.MorLockKey = 0;

  UINT8 mailbox[NVRAM_MAILBOX_SIZE];
  status = ReadMailbox(mailbox);
  if (EfiError(status)) return status;
  NVRAM_READY_CALLBACK readyCallback = nullptr;
  status = NvramTakeOverBootImages(mailbox, &readyCallback);
  if (EfiError(status)) return status;
  status = AllocateLockList();
  if (EfiError(status)) return status;

  LookUpSmmTables();
  const EFI_SMM_SYSTEM_TABLE2* smst = p.Smst;
  if (smst == nullptr) return EFI_NOT_FOUND;
  status = smst->SmiHandlerRegister(VariableSmiHandler, &NVRAM_SMM_COMM_GUID, &gVarStore.Startup.SmiDispatch);
  if (EfiError(status)) return status;
  if (readyCallback != nullptr) {
    status = readyCallback();
    if (EfiError(status)) return status;
  }
  void* registration = nullptr;
  smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, SmmReadyToLockNotify, &registration);
  PatchRuntimeServices(p.PatchedRuntime);
  InstallProtocols();
  gVarStore.RuntimeAccessCheckTable = reinterpret_cast<UINT64>(&SetRuntimeAccessCheck);
  return smst->SmmInstallConfigurationTable(smst, &NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID,
                                            &gVarStore.RuntimeAccessCheckTable,
                                            sizeof gVarStore.RuntimeAccessCheckTable);
}

}  // namespace

EFI_STATUS EFIAPI VarStoreSmmEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  VarStoreResetState();
  EFI_STATUS status = PlatformSetUp(systemTable);
  if (!EfiError(status)) status = EntrySteps();
  if (EfiError(status)) {
    ReleaseStartupMemory();
    return status;
  }
  // Everything after the entry runs in SMM, after ready-to-lock too, when the boot-time
  // tables belong to whoever takes that memory: the driver forgets them, so no later path
  // can call through them.
  PlatformServices& p = gVarStore.Platform;
  p.SystemTable = nullptr;
  p.BootServices = nullptr;
  p.RuntimeServices = nullptr;
  return status;
}
