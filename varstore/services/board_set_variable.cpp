/*
 * Keeps the two register scripts that surround a variable store change and passes each to
 * SuperIoApplyChanges as a pointer and a count. The first is applied at once, the second only
 * after a burst of delay-port writes.
 */
#include "varstore/services/board_set_variable.h"

#include <array>

#include "varstore/services/board_ports.h"
#include "varstore/services/super_io.h"

namespace {

// The board needs these in exactly this order, repeated registers included.
inline constexpr std::array<SuperIoChange, 8> BOARD_PRE_SET_VARIABLE_CHANGES = {
    SuperIoSetBits(0x0B, 0xE6, 0x40),   SuperIoSetBits(0x0D, 0xF0, 0x80),       SuperIoSetBits(0x08, 0x30, 0x01),
    SuperIoClearBits(0x08, 0xF5, 0x02), SuperIoReadThenWrite(0x08, 0xF6, 0x00), SuperIoClearBits(0x08, 0xF7, 0x10),
    SuperIoClearBits(0x08, 0xF5, 0x08), SuperIoReadThenWrite(0x08, 0xF6, 0x0F),
};

// Order matters here too: 0x01 at 0x08, 0x30 is set before the 0xF6 and 0xF7 changes and cleared
// last. The first entry takes back the 0x40 that the earlier list set.
inline constexpr std::array<SuperIoChange, 5> BOARD_POST_SET_VARIABLE_CHANGES = {
    SuperIoClearBits(0x0B, 0xE6, 0x40), SuperIoSetBits(0x08, 0x30, 0x01),   SuperIoWrite(0x08, 0xF6, 0x00),
    SuperIoClearBits(0x08, 0xF7, 0x10), SuperIoClearBits(0x08, 0x30, 0x01),
};

inline constexpr std::array<UINT8, 4> BOARD_DELAY_PATTERN = {0x55, 0xAA, 0x55, 0xAA};
// Five passes over the four-byte pattern make 20 port writes per delay.
inline constexpr unsigned BOARD_DELAY_REPEATS = 5;

// Writes to the delay port go nowhere; they only take bus time before the chip is touched.
void BoardDelay(const BOARD_PORT_IO* ports) {
  for (unsigned i = 0; i < BOARD_DELAY_REPEATS; ++i) {
    for (UINT8 value : BOARD_DELAY_PATTERN) BoardPortWrite8(ports, BOARD_DELAY_PORT, value);
  }
}

}  // namespace

void BoardPreSetVariable(const BOARD_PORT_IO* ports) {
  SuperIoApplyChanges(ports, BOARD_PRE_SET_VARIABLE_CHANGES.data(), BOARD_PRE_SET_VARIABLE_CHANGES.size());
}

void BoardPostSetVariable(const BOARD_PORT_IO* ports) {
  BoardDelay(ports);
  SuperIoApplyChanges(ports, BOARD_POST_SET_VARIABLE_CHANGES.data(), BOARD_POST_SET_VARIABLE_CHANGES.size());
}
