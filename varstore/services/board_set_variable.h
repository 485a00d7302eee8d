// The two board steps that bracket every SetVariable that passes the argument and lock
// checks. They belong to this one board: they program its Super I/O chip (and, after the
// request, pace it through the delay port) around the store change.
#pragma once

#include "platform/board_port_io.h"
#include "platform/efi_types.h"

inline constexpr UINT16 BOARD_DELAY_PORT = 0xED;

void BoardPreSetVariable(const BOARD_PORT_IO* ports);
void BoardPostSetVariable(const BOARD_PORT_IO* ports);
