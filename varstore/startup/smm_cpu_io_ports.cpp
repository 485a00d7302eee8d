#include "varstore/startup/smm_cpu_io_ports.h"

#include "varstore/driver_state.h"

namespace {

// A failed read answers as an empty bus, which the board steps treat as a chip that is absent.
UINT8 EFIAPI SmmCpuIoRead8(UINT16 port) {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  UINT8 value = 0xFF;
  if (smst != nullptr && smst->SmmIo.IoRead != nullptr)
    smst->SmmIo.IoRead(&smst->SmmIo, SMM_IO_UINT8, port, 1, &value);
  return value;
}

void EFIAPI SmmCpuIoWrite8(UINT16 port, UINT8 value) {
  const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
  if (smst != nullptr && smst->SmmIo.IoWrite != nullptr)
    smst->SmmIo.IoWrite(&smst->SmmIo, SMM_IO_UINT8, port, 1, &value);
}

constinit const BOARD_PORT_IO SMM_CPU_IO_PORTS = {SmmCpuIoRead8, SmmCpuIoWrite8};

}  // namespace

const BOARD_PORT_IO* SmmCpuIoBoardPorts(const EFI_SMM_SYSTEM_TABLE2* smst) {
  if (smst == nullptr || smst->SmmIo.IoRead == nullptr || smst->SmmIo.IoWrite == nullptr) return nullptr;
  return &SMM_CPU_IO_PORTS;
}
