/*
 * Fills two C-style service tables with functions that forward to the C++ models behind a
 * Platform. A driver calls through a table slot, the route function hands a lambda to
 * PlatformRoute, and the lambda passes the arguments to the SMRAM arena, the protocol database,
 * the SMI dispatcher, the board's ports or the configuration table. The routes keep no state of
 * their own, and apart from a few argument checks the answer is the model's. The constructor does
 * the wiring.
 */
#include "host/smm_services.h"

#include "host/platform.h"
#include "host/table_header.h"

namespace host {
namespace {

EFI_STATUS EFIAPI SmmInstallConfigurationTableRoute(const EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid,
                                                    void* Table, UINTN TableSize) {
  return PlatformRoute([&](Platform& p) {
    // Configuration() serves a single system table, so a pointer to another one is refused before
    // Install runs.
    if (SystemTable != p.Smst()) {
      return EFI_INVALID_PARAMETER;
    }
    return p.SmmServicesTable().Configuration().Install(Guid, Table, TableSize);
  });
}

// Port I/O of the SMM CPU I/O protocol goes to the board's port model (the Super I/O chip
// and the delay port); only byte-wide accesses exist on those ports.
EFI_STATUS EFIAPI SmmIoReadRoute(const EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                 void* Buffer) {
  return PlatformRoute([&](Platform& p) {
    // The range check has to precede the 16-bit cast, which would turn 0x1002E into port 0x002E. A
    // null Buffer is refused even when Count is 0.
    if (Width != SMM_IO_UINT8 || Buffer == nullptr || Address > 0xFFFF) return EFI_INVALID_PARAMETER;
    auto* bytes = static_cast<std::uint8_t*>(Buffer);
    // The port does not advance with i: a Count of 3 reads the same port three times into bytes[0]
    // to bytes[2]. A Count of 0 succeeds without touching the port.
    for (UINTN i = 0; i < Count; ++i) bytes[i] = p.BoardPortModel().Read(static_cast<std::uint16_t>(Address));
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI SmmIoWriteRoute(const EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH Width, UINT64 Address,
                                  UINTN Count, void* Buffer) {
  return PlatformRoute([&](Platform& p) {
    if (Width != SMM_IO_UINT8 || Buffer == nullptr || Address > 0xFFFF) return EFI_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    // Bytes leave in buffer order, all to the same port, so a device that reacts to a sequence of
    // writes sees them as the caller laid them out.
    for (UINTN i = 0; i < Count; ++i) p.BoardPortModel().Write(static_cast<std::uint16_t>(Address), bytes[i]);
    return EFI_SUCCESS;
  });
}

// Pool and page requests draw on the same arena and compete for its space. A block must be
// returned through the matching free slot, because the arena checks the kind it recorded.
EFI_STATUS EFIAPI SmmAllocatePoolRoute(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer) {
  return PlatformRoute([&](Platform& p) { return p.Smram().AllocatePool(PoolType, Size, Buffer); });
}

EFI_STATUS EFIAPI SmmFreePoolRoute(void* Buffer) {
  return PlatformRoute([&](Platform& p) { return p.Smram().FreePool(Buffer); });
}

EFI_STATUS EFIAPI SmmAllocatePagesRoute(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                        EFI_PHYSICAL_ADDRESS* Memory) {
  return PlatformRoute([&](Platform& p) { return p.Smram().AllocatePages(Type, MemoryType, Pages, Memory); });
}

// Pages must equal the count given at allocation; the arena releases whole blocks only.
EFI_STATUS EFIAPI SmmFreePagesRoute(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return PlatformRoute([&](Platform& p) { return p.Smram().FreePages(Memory, Pages); });
}

// This slot and the notify and locate slots below act on the same SmmProtocols() object, so they
// share one view of what is installed.
EFI_STATUS EFIAPI SmmInstallProtocolInterfaceRoute(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                   EFI_INTERFACE_TYPE InterfaceType, void* Interface) {
  return PlatformRoute(
      [&](Platform& p) { return p.SmmProtocols().Install(Handle, Protocol, InterfaceType, Interface); });
}

EFI_STATUS EFIAPI SmmRegisterProtocolNotifyRoute(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                                 void** Registration) {
  return PlatformRoute(
      [&](Platform& p) { return p.SmmProtocols().RegisterNotify(Protocol, Function, Registration); });
}

EFI_STATUS EFIAPI SmmLocateProtocolRoute(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  return PlatformRoute([&](Platform& p) { return p.SmmProtocols().Locate(Protocol, Registration, Interface); });
}

// The context, buffer and size pointer are passed on as they come, null included, and it is for
// the handlers to interpret them. A running handler may call this slot again for a nested
// dispatch.
EFI_STATUS EFIAPI SmiManageRoute(const EFI_GUID* HandlerType, const void* Context, void* CommBuffer,
                                 UINTN* CommBufferSize) {
  return PlatformRoute([&](Platform& p) { return p.Smi().Manage(HandlerType, Context, CommBuffer, CommBufferSize); });
}

// The GUID is copied into the registration, so it need not outlive the call. The handle written to
// DispatchHandle is the key the unregister slot expects.
EFI_STATUS EFIAPI SmiHandlerRegisterRoute(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType,
                                          EFI_HANDLE* DispatchHandle) {
  return PlatformRoute([&](Platform& p) { return p.Smi().Register(Handler, HandlerType, DispatchHandle); });
}

EFI_STATUS EFIAPI SmiHandlerUnRegisterRoute(EFI_HANDLE DispatchHandle) {
  return PlatformRoute([&](Platform& p) { return p.Smi().Unregister(DispatchHandle); });
}

// This and the three functions below give the variable slots a callable address, so a driver that
// saves the old pointer before patching can still call it. They leave their output arguments
// untouched.
EFI_STATUS EFIAPI GetVariableNotPatched(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetNextVariableNameNotPatched(UINTN*, CHAR16*, EFI_GUID*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI SetVariableNotPatched(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryVariableInfoNotPatched(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

}  // namespace

// table_ is declared before configuration_ and is therefore already zeroed when its count and
// array fields are passed by address. With the members swapped, the zeroing would wipe anything
// written there earlier. These pointers also tie the object to its address, which copying would
// break.
SmmServices::SmmServices() : configuration_(&table_.NumberOfTableEntries, &table_.SmmConfigurationTable) {
  table_.Hdr = TableHeader(EFI_SMM_SYSTEM_TABLE2_SIGNATURE, PI_TABLE_REVISION, sizeof(EFI_SMM_SYSTEM_TABLE2));
  table_.SmmFirmwareVendor = HOST_FIRMWARE_VENDOR;
  table_.SmmInstallConfigurationTable = &SmmInstallConfigurationTableRoute;
  table_.SmmIo.IoRead = &SmmIoReadRoute;
  table_.SmmIo.IoWrite = &SmmIoWriteRoute;
  table_.SmmAllocatePool = &SmmAllocatePoolRoute;
  table_.SmmFreePool = &SmmFreePoolRoute;
  table_.SmmAllocatePages = &SmmAllocatePagesRoute;
  table_.SmmFreePages = &SmmFreePagesRoute;
  // The host presents one processor, and its index has to stay below NumberOfCpus.
  table_.CurrentlyExecutingCpu = 0;
  table_.NumberOfCpus = 1;
  table_.SmmInstallProtocolInterface = &SmmInstallProtocolInterfaceRoute;
  table_.SmmRegisterProtocolNotify = &SmmRegisterProtocolNotifyRoute;
  table_.SmmLocateProtocol = &SmmLocateProtocolRoute;
  table_.SmiManage = &SmiManageRoute;
  table_.SmiHandlerRegister = &SmiHandlerRegisterRoute;
  table_.SmiHandlerUnRegister = &SmiHandlerUnRegisterRoute;

  runtime_.Hdr = TableHeader(EFI_RUNTIME_SERVICES_SIGNATURE, UEFI_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES));
  // Only the four variable slots are set; the other services in this table stay null from its
  // initialization and cannot be called as it stands.
  runtime_.GetVariable = &GetVariableNotPatched;
  runtime_.GetNextVariableName = &GetNextVariableNameNotPatched;
  runtime_.SetVariable = &SetVariableNotPatched;
  runtime_.QueryVariableInfo = &QueryVariableInfoNotPatched;
}

}  // namespace host
