// EFI_SMM_SYSTEM_TABLE2, the services table the SMM core hands every SMM driver, with the
// standard member order. Members no driver of ours calls are placeholders of their size,
// so every offset holds and the table can be passed to code built against the real one.
#pragma once

#include <cstddef>

#include "platform/boot_services.h"
#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_table_header.h"
#include "platform/memory_types.h"
#include "platform/system_table.h"

// Describes the SMM services table, through which a driver calls the SMM core by function pointers
// at fixed offsets. A driver gets its address from EFI_SMM_BASE2_PROTOCOL and then uses it for
// memory, protocols, configuration tables, I/O and SMI handlers. Placeholders and padding count
// towards the layout as much as the services in use, and the assertions at the end pin it. Stored
// little-endian, the signature reads "SMST" followed by four zero bytes.
inline constexpr UINT64 EFI_SMM_SYSTEM_TABLE2_SIGNATURE = 0x54534D53;  // "SMST"

enum EFI_INTERFACE_TYPE : unsigned { EFI_NATIVE_INTERFACE };

struct EFI_SMM_SYSTEM_TABLE2;

using EFI_SMM_SERVICE_UNUSED = void*;

// The four accessors of the SMM CPU I/O protocol (memory read and write, port read and
// write), which the table embeds by value.
enum EFI_SMM_IO_WIDTH : unsigned { SMM_IO_UINT8, SMM_IO_UINT16, SMM_IO_UINT32, SMM_IO_UINT64 };

struct EFI_SMM_CPU_IO2_PROTOCOL;

using EFI_SMM_CPU_IO2 = EFI_STATUS(EFIAPI*)(const EFI_SMM_CPU_IO2_PROTOCOL* This, EFI_SMM_IO_WIDTH Width,
                                            UINT64 Address, UINTN Count, void* Buffer);

// Count is in units of Width, not bytes: the width codes are powers of two, so SMM_IO_UINT16 (1)
// with Count 4 moves 4 * 2 = 8 bytes. The buffer must hold that many.
struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_CPU_IO2 MemRead;
  EFI_SMM_CPU_IO2 MemWrite;
  EFI_SMM_CPU_IO2 IoRead;
  EFI_SMM_CPU_IO2 IoWrite;
};
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 32);

using EFI_SMM_INSTALL_CONFIGURATION_TABLE2 = EFI_STATUS(EFIAPI*)(const EFI_SMM_SYSTEM_TABLE2* SystemTable,
                                                                 const EFI_GUID* Guid, void* Table, UINTN TableSize);
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI*)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, void* Interface);
using EFI_SMM_NOTIFY_FN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
using EFI_SMM_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                                             void** Registration);
using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle, const void* Context,
                                                         void* CommBuffer, UINTN* CommBufferSize);
using EFI_SMM_HANDLER_REGISTER = EFI_STATUS(EFIAPI*)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                     const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);
using EFI_SMM_HANDLER_UNREGISTER = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle);
// Runs every handler registered for HandlerType (the root handlers when it is null) with the
// message body of a communication buffer.
using EFI_SMM_INTERRUPT_MANAGE = EFI_STATUS(EFIAPI*)(const EFI_GUID* HandlerType, const void* Context,
                                                     void* CommBuffer, UINTN* CommBufferSize);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  const CHAR16* SmmFirmwareVendor;
  // Four bytes of padding follow, because the next pointer needs 8-byte alignment: 0x20 + 4 = 0x24
  // is rounded up to 0x28.
  UINT32 SmmFirmwareRevision;
  // Takes the table itself as first argument, unlike the pool, page and protocol services below.
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;

  // Embedded by value, so callers pass the address of this member as This. Its four pointers fill
  // 0x30 to 0x4F; turning it into a pointer would move everything after it by 24 bytes.
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;

  // Pool from here is SMRAM and goes back through SmmFreePool, not through the boot services.
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  // Counts 4 KiB pages, not bytes: 0x30000 bytes take 48 pages. SmmFreePages needs the page count
  // again, so the owner has to keep it.
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;

  EFI_SMM_SERVICE_UNUSED SmmStartupThisAp;

  // A zero-based index below NumberOfCpus; it also selects the CPU's entry in the two arrays that
  // follow.
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;

  // The length of SmmConfigurationTable in entries. Lookups compare the GUID of each entry up to
  // this count, as no end marker is promised.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;

  // A null *Handle asks for a new handle, which is written back. SetupMapSmmEntry relies on this
  // with its freshly reset ProtocolHandle.
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_SMM_SERVICE_UNUSED SmmUninstallProtocolInterface;
  EFI_SMM_SERVICE_UNUSED SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  EFI_SMM_SERVICE_UNUSED SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;

  EFI_SMM_INTERRUPT_MANAGE SmiManage;
  // The DispatchHandle written here is what SmiHandlerUnRegister takes, so a driver that may
  // withdraw its handler must keep it.
  EFI_SMM_HANDLER_REGISTER SmiHandlerRegister;
  EFI_SMM_HANDLER_UNREGISTER SmiHandlerUnRegister;
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 0x20);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 0x28);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages) == 0x60);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePages) == 0x68);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp) == 0x70);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 0x78);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 0x98);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 0xA0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0xC0);
// Five slots after SmmInstallProtocolInterface, three of them placeholders: 0xA8 + 5 * 8 = 0xD0.
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiManage) == 0xD8);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister) == 0xE0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 0xE8);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 0xF0);
