#include "varstore/services/super_io.h"

#include "varstore/services/board_ports.h"

namespace {

void SuperIoSelect(const BOARD_PORT_IO* ports, UINT8 ldn, UINT8 reg) {
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_LDN_REGISTER);
  BoardPortWrite8(ports, SUPER_IO_DATA_PORT, ldn);
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, reg);
}

// The selection is made again before the write, as the board's sequence expects: the read
// leaves the chip's index where it was, but nothing else about the chip is assumed.
void SuperIoApply(const BOARD_PORT_IO* ports, const SuperIoChange& change) {
  UINT8 old = 0;
  if (change.ReadFirst) {
    SuperIoSelect(ports, change.Ldn, change.Register);
    old = BoardPortRead8(ports, SUPER_IO_DATA_PORT);
  }
  SuperIoSelect(ports, change.Ldn, change.Register);
  BoardPortWrite8(ports, SUPER_IO_DATA_PORT, static_cast<UINT8>((old & change.KeepMask) | change.SetBits));
}

// A closed chip ignores the selection and its data port reads as an empty bus.
bool SuperIoModeWasClosed(const BOARD_PORT_IO* ports) {
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_LDN_REGISTER);
  BoardPortWrite8(ports, SUPER_IO_DATA_PORT, SUPER_IO_PROBE_LDN);
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_LDN_REGISTER);
  return BoardPortRead8(ports, SUPER_IO_DATA_PORT) == SUPER_IO_CLOSED_READ;
}

}  // namespace

void SuperIoApplyChanges(const BOARD_PORT_IO* ports, const SuperIoChange* changes, std::size_t count) {
  const bool wasClosed = SuperIoModeWasClosed(ports);
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_ENTER_KEY);
  BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_ENTER_KEY);
  for (std::size_t i = 0; i < count; ++i) SuperIoApply(ports, changes[i]);
  if (wasClosed) BoardPortWrite8(ports, SUPER_IO_INDEX_PORT, SUPER_IO_EXIT_KEY);
}
