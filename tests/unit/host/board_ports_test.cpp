// The host's CMOS: registers selected through the index port and read and written through the
// data port, the NMI bit of the index left out of the number, and the registers a machine's
// configuration sets found at every boot.
#include "host/board_ports.h"

#include <gtest/gtest.h>

#include "host/platform.h"

namespace {

TEST(CmosChip, TheIndexPortSelectsWhatTheDataPortReadsAndWrites) {
  host::BoardPorts ports({{0x78, 0x04}, {0x10, 0x22}});
  ports.Write(CMOS_INDEX_PORT, 0x78);
  EXPECT_EQ(ports.Read(CMOS_DATA_PORT), 0x04);
  ports.Write(CMOS_INDEX_PORT, 0x80 | 0x10);  // NMIs masked: still register 0x10
  EXPECT_EQ(ports.Read(CMOS_DATA_PORT), 0x22);
  ports.Write(CMOS_DATA_PORT, 0x33);
  EXPECT_EQ(ports.Cmos().Register(0x10), 0x33);
  EXPECT_EQ(ports.Read(CMOS_INDEX_PORT), host::BoardPorts::EMPTY_BUS) << "the index port is write-only";
  EXPECT_EQ(ports.Cmos().Register(0x11), 0) << "registers nobody set hold 0";
}

TEST(CmosChip, EveryBootFindsTheConfiguredRegisters) {
  host::PlatformConfig config;
  config.cmos = {{0x78, 0x04}};
  host::Platform machine(config);
  machine.BoardPortModel().Cmos().SetRegister(0x78, 0x00);
  machine.Reboot([](host::PlatformConfig&) {});
  EXPECT_EQ(machine.BoardPortModel().Cmos().Register(0x78), 0x04);
}

}  // namespace
