// The board's I/O ports reached through the SMM CPU I/O protocol of the SMM services table,
// the way an SMM driver is meant to touch port space.
#pragma once

#include "platform/board_port_io.h"
#include "platform/smm_system_table.h"

// The port table over smst's CPU I/O protocol, or null when the table offers no port access.
const BOARD_PORT_IO* SmmCpuIoBoardPorts(const EFI_SMM_SYSTEM_TABLE2* smst);
