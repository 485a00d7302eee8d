// The board's Super I/O chip, programmed through its index port 0x2E and data port 0x2F.
// Register 0x07 selects the logical device whose registers the others address. The chip
// answers only while its configuration mode is open (two 0x87 writes to the index port open
// it, 0xAA closes it); while closed its data port reads 0xFF.
#pragma once

#include <cstddef>

#include "platform/board_port_io.h"
#include "platform/efi_types.h"

inline constexpr UINT16 SUPER_IO_INDEX_PORT = 0x2E;
inline constexpr UINT16 SUPER_IO_DATA_PORT = 0x2F;
inline constexpr UINT8 SUPER_IO_LDN_REGISTER = 0x07;
inline constexpr UINT8 SUPER_IO_ENTER_KEY = 0x87;
inline constexpr UINT8 SUPER_IO_EXIT_KEY = 0xAA;
// The logical device the probe selects and reads back to tell an open mode from a closed one.
inline constexpr UINT8 SUPER_IO_PROBE_LDN = 0x0B;
inline constexpr UINT8 SUPER_IO_CLOSED_READ = 0xFF;

// One register change: new value = (old AND KeepMask) OR SetBits, where old is read from
// the chip only when ReadFirst is set (a plain write does not look at the register).
struct SuperIoChange {
  UINT8 Ldn;
  UINT8 Register;
  bool ReadFirst;
  UINT8 KeepMask;
  UINT8 SetBits;
};

inline constexpr SuperIoChange SuperIoSetBits(UINT8 ldn, UINT8 reg, UINT8 bits) {
  return {ldn, reg, true, 0xFF, bits};
}
inline constexpr SuperIoChange SuperIoClearBits(UINT8 ldn, UINT8 reg, UINT8 bits) {
  return {ldn, reg, true, static_cast<UINT8>(~bits), 0x00};
}
inline constexpr SuperIoChange SuperIoReadThenWrite(UINT8 ldn, UINT8 reg, UINT8 value) {
  return {ldn, reg, true, 0x00, value};
}
inline constexpr SuperIoChange SuperIoWrite(UINT8 ldn, UINT8 reg, UINT8 value) {
  return {ldn, reg, false, 0x00, value};
}

// Probes whether the configuration mode is open, opens it, makes the changes in order, and
// closes the mode again only if the probe found it closed: a mode some other code opened
// stays open for it.
void SuperIoApplyChanges(const BOARD_PORT_IO* ports, const SuperIoChange* changes, std::size_t count);
