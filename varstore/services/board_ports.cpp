#include "varstore/services/board_ports.h"

#include "varstore/driver_state.h"

namespace {

inline constexpr UINT8 BOARD_PORT_EMPTY_BUS = 0xFF;

}  // namespace

UINT8 BoardPortRead8(UINT16 port) {
  const BOARD_PORT_IO* ports = gVarStore.Platform.BoardPorts;
  if (ports == nullptr || ports->Read8 == nullptr) return BOARD_PORT_EMPTY_BUS;
  return ports->Read8(port);
}

void BoardPortWrite8(UINT16 port, UINT8 value) {
  const BOARD_PORT_IO* ports = gVarStore.Platform.BoardPorts;
  if (ports == nullptr || ports->Write8 == nullptr) return;
  ports->Write8(port, value);
}
