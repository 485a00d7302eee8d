// Byte-wide access to the board's I/O ports, as a table the driver calls. A firmware build
// reaches the ports with the CPU's own instructions; a hosted build (the host platform and
// the tests) has no business touching real ports from a user process and installs a board
// model in their place.
#pragma once

#include "platform/efi_types.h"

using BOARD_PORT_READ8 = UINT8(EFIAPI*)(UINT16 Port);
using BOARD_PORT_WRITE8 = void(EFIAPI*)(UINT16 Port, UINT8 Value);

struct BOARD_PORT_IO {
  BOARD_PORT_READ8 Read8;
  BOARD_PORT_WRITE8 Write8;
};

inline UINT8 EFIAPI BoardPortInstructionRead8(UINT16 port) {
#if defined(__x86_64__)
  UINT8 value = 0;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
#else
  (void)port;
  return 0xFF;  // no port space: reads as an empty bus
#endif
}

inline void EFIAPI BoardPortInstructionWrite8(UINT16 port, UINT8 value) {
#if defined(__x86_64__)
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
#else
  (void)port;
  (void)value;
#endif
}

inline constexpr BOARD_PORT_IO BOARD_PORT_IO_INSTRUCTIONS = {BoardPortInstructionRead8, BoardPortInstructionWrite8};

// The table a driver starts with: the instructions in a freestanding (firmware) build; none
// in a hosted build until the host installs its model.
#if defined(__STDC_HOSTED__) && __STDC_HOSTED__ == 0
inline constexpr const BOARD_PORT_IO* BOARD_PORT_IO_DEFAULT = &BOARD_PORT_IO_INSTRUCTIONS;
#else
inline constexpr const BOARD_PORT_IO* BOARD_PORT_IO_DEFAULT = nullptr;
#endif

// The CMOS: a register number written to the index port selects what the data port reads
// and writes.
inline constexpr UINT16 CMOS_INDEX_PORT = 0x70;
inline constexpr UINT16 CMOS_DATA_PORT = 0x71;
