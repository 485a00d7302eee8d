/*
 * Forwards single-byte port reads and writes to the given table, checking each direction's entry
 * separately, so a table may supply just one.
 */
#include "varstore/services/board_ports.h"

namespace {

inline constexpr UINT8 BOARD_PORT_EMPTY_BUS = 0xFF;

}  // namespace

UINT8 BoardPortRead8(const BOARD_PORT_IO* ports, UINT16 port) {
  if (ports == nullptr || ports->Read8 == nullptr) return BOARD_PORT_EMPTY_BUS;
  return ports->Read8(port);
}

void BoardPortWrite8(const BOARD_PORT_IO* ports, UINT16 port, UINT8 value) {
  if (ports == nullptr || ports->Write8 == nullptr) return;
  ports->Write8(port, value);
}
