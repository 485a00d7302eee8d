// The services of the machine that the driver found at its entry and keeps for later:
// where status codes go and how pointers are converted for the OS's virtual map.
#pragma once

#include "platform/board_port_io.h"
#include "platform/boot_services.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/status_code.h"

struct EFI_SMM_SYSTEM_TABLE2;
struct NVRAM_BUFFER_VALIDATION_PROTOCOL;
struct EFI_SYSTEM_TABLE;
struct EFI_RUNTIME_SERVICES;
struct EFI_SMRAM_DESCRIPTOR;

using EFI_CONVERT_POINTER = EFI_STATUS(EFIAPI*)(UINTN DebugDisposition, void** Address);

// The SMRAM ranges the SMM access protocol reported at the entry, in a pool buffer.
struct SmramRanges {
  const EFI_SMRAM_DESCRIPTOR* Ranges = nullptr;
  UINTN Count = 0;
};

struct PlatformServices {
  // The tables the entry was handed, used only during start-up: a successful entry clears
  // them.
  const EFI_SYSTEM_TABLE* SystemTable = nullptr;
  const EFI_RUNTIME_SERVICES* RuntimeServices = nullptr;
  // The runtime-services table whose variable slots this driver fills: code in SMM that
  // calls variable services through it reaches this driver directly.
  EFI_RUNTIME_SERVICES* PatchedRuntime = nullptr;
  SmramRanges Smram = {};
  const EFI_SMM_STATUS_CODE_PROTOCOL* SmmStatusCode = nullptr;
  // Boot-time services, bound only when the driver does not run in SMM: SMM never calls
  // code outside SMRAM.
  const EFI_STATUS_CODE_PROTOCOL* RuntimeStatusCode = nullptr;
  EFI_CONVERT_POINTER ConvertPointer = nullptr;
  // The boot services the entry was given; start-up reads the built-in defaults through them.
  const EFI_BOOT_SERVICES* BootServices = nullptr;
  // The SMM services table: every SMM pool copy of a request is taken and freed through it.
  const EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
  // The outside service that vets communication buffers; without it the SMI serves nothing.
  const NVRAM_BUFFER_VALIDATION_PROTOCOL* BufferValidation = nullptr;
  // The board's I/O ports, which the board steps around every SetVariable program; null
  // means the board has none to program.
  const BOARD_PORT_IO* BoardPorts = BOARD_PORT_IO_DEFAULT;
};

// Reports one status code to whichever service the entry found; without one the code is lost,
// which is what a platform without status-code reporting expects. The runtime protocol is
// boot-time code: it is called only by a driver that does not run in SMM (no Smst).
void PlatformReportStatusCode(const PlatformServices* platform, EFI_STATUS_CODE_TYPE type,
                              EFI_STATUS_CODE_VALUE value);
