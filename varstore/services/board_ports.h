// The driver's access to the board's I/O ports, through the table the platform installs
// (PlatformServices::BoardPorts). Without a table every read answers 0xFF and every write
// is dropped, as an empty bus would: the board steps then program nothing.
#pragma once

#include "platform/board_port_io.h"
#include "platform/efi_types.h"

UINT8 BoardPortRead8(const BOARD_PORT_IO* ports, UINT16 port);
void BoardPortWrite8(const BOARD_PORT_IO* ports, UINT16 port, UINT8 value);
