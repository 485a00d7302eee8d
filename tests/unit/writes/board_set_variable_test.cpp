// The board steps around every accepted SetVariable: the exact port sequences they send to
// the Super I/O chip and the delay port, and what the chip's registers hold afterwards.
#include <gtest/gtest.h>

#include "host/board_ports.h"
#include "tests/unit/writes/writes_rig.h"
#include "varstore/services/board_set_variable.h"

namespace writestest {
namespace {

using host::PortAccess;
using host::PortRead;
using host::PortWrite;
using Sequence = std::vector<PortAccess>;

constexpr std::uint16_t INDEX = 0x2E;
constexpr std::uint16_t DATA = 0x2F;

void Append(Sequence& to, const Sequence& more) { to.insert(to.end(), more.begin(), more.end()); }

// Writes 0x0B through index 0x07 and reads it back: with the mode open the chip echoes 0x0B,
// otherwise the read gives 0xFF.
Sequence Probe(bool open) {
  return {PortWrite(INDEX, 0x07), PortWrite(DATA, 0x0B), PortWrite(INDEX, 0x07), PortRead(DATA, open ? 0x0B : 0xFF)};
}
Sequence OpenMode() { return {PortWrite(INDEX, 0x87), PortWrite(INDEX, 0x87)}; }
Sequence Select(std::uint8_t ldn, std::uint8_t reg) {
  return {PortWrite(INDEX, 0x07), PortWrite(DATA, ldn), PortWrite(INDEX, reg)};
}
// Expects a read-modify-write of eight accesses. The full selection is sent again between the read
// and the write, and old must be what the chip holds at that point, since the recorded read
// carries it.
Sequence Modify(std::uint8_t ldn, std::uint8_t reg, std::uint8_t old, std::uint8_t now) {
  Sequence s = Select(ldn, reg);
  s.push_back(PortRead(DATA, old));
  Append(s, Select(ldn, reg));
  s.push_back(PortWrite(DATA, now));
  return s;
}
Sequence Write(std::uint8_t ldn, std::uint8_t reg, std::uint8_t now) {
  Sequence s = Select(ldn, reg);
  s.push_back(PortWrite(DATA, now));
  return s;
}

// Register values chosen so every change shows: bits to set are clear, bits to clear are set.
void PresetChip(host::SuperIoChip& chip) {
  // Bit 0 is already set so that its survival shows too: 0x01 becomes 0x41, then 0x01 again.
  chip.SetRegister(0x0B, 0xE6, 0x01);
  chip.SetRegister(0x0D, 0xF0, 0x02);
  chip.SetRegister(0x08, 0x30, 0x00);
  chip.SetRegister(0x08, 0xF5, 0xFF);
  // Differs from both 0x00 and 0x0F, the values the pre step writes here in turn, so each write
  // shows.
  chip.SetRegister(0x08, 0xF6, 0x33);
  chip.SetRegister(0x08, 0xF7, 0xFF);
}

// Each old value is one PresetChip stored or an earlier line here left, so the order of the lines
// matters: 0xF5 goes 0xFF, 0xFD, 0xF5 and 0xF6 goes 0x33, 0x00, 0x0F.
Sequence PreSequence(bool open) {
  Sequence s = Probe(open);
  // The opening writes are expected even when the probe finds the mode open; only the closing 0xAA
  // depends on it.
  Append(s, OpenMode());
  Append(s, Modify(0x0B, 0xE6, 0x01, 0x41));
  Append(s, Modify(0x0D, 0xF0, 0x02, 0x82));
  Append(s, Modify(0x08, 0x30, 0x00, 0x01));
  Append(s, Modify(0x08, 0xF5, 0xFF, 0xFD));
  Append(s, Modify(0x08, 0xF6, 0x33, 0x00));
  Append(s, Modify(0x08, 0xF7, 0xFF, 0xEF));
  Append(s, Modify(0x08, 0xF5, 0xFD, 0xF5));
  Append(s, Modify(0x08, 0xF6, 0x00, 0x0F));
  if (!open) s.push_back(PortWrite(INDEX, 0xAA));
  return s;
}

// Follows PreSequence on the same chip.
Sequence PostSequence(bool open) {
  Sequence s;
  // Five rounds of four give twenty writes to port 0xED, all before the chip is touched again.
  for (int i = 0; i < 5; ++i) {
    for (std::uint8_t value : {0x55, 0xAA, 0x55, 0xAA}) s.push_back(PortWrite(0xED, value));
  }
  Append(s, Probe(open));
  Append(s, OpenMode());
  Append(s, Modify(0x0B, 0xE6, 0x41, 0x01));
  // The pre step already set this bit, so the value stays 0x01, yet the read and the write are
  // still expected.
  Append(s, Modify(0x08, 0x30, 0x01, 0x01));
  Append(s, Write(0x08, 0xF6, 0x00));
  Append(s, Modify(0x08, 0xF7, 0xEF, 0xEF));
  Append(s, Modify(0x08, 0x30, 0x01, 0x00));
  if (!open) s.push_back(PortWrite(INDEX, 0xAA));
  return s;
}

class BoardStepsTest : public ::testing::TestWithParam<bool> {};

TEST_P(BoardStepsTest, BothStepsSendTheBoardsSequenceAndCloseOnlyAModeTheyOpened) {
  const bool alreadyOpen = GetParam();
  host::BoardPorts ports;
  VarStoreResetState();
  gVarStore.Platform.BoardPorts = host::BoardPorts::Table();
  PresetChip(ports.SuperIo());
  ports.SuperIo().SetModeOpen(alreadyOpen);

  BoardPreSetVariable(gVarStore.Platform.BoardPorts);
  EXPECT_EQ(ports.Accesses(), PreSequence(alreadyOpen));
  // Held by reference, so the checks after the post step see the registers as they are then.
  const host::SuperIoChip& chip = ports.SuperIo();
  EXPECT_EQ(chip.Register(0x0B, 0xE6), 0x41);
  EXPECT_EQ(chip.Register(0x0D, 0xF0), 0x82);
  EXPECT_EQ(chip.Register(0x08, 0x30), 0x01);
  EXPECT_EQ(chip.Register(0x08, 0xF5), 0xF5);
  EXPECT_EQ(chip.Register(0x08, 0xF6), 0x0F);
  EXPECT_EQ(chip.Register(0x08, 0xF7), 0xEF);
  EXPECT_EQ(chip.ModeOpen(), alreadyOpen);

  // Drops the recorded accesses only; the registers keep the pre step's results, which
  // PostSequence takes as its old values.
  ports.ClearAccesses();
  BoardPostSetVariable(gVarStore.Platform.BoardPorts);
  EXPECT_EQ(ports.Accesses(), PostSequence(alreadyOpen));
  EXPECT_EQ(chip.Register(0x0B, 0xE6), 0x01);
  EXPECT_EQ(chip.Register(0x08, 0x30), 0x00);
  EXPECT_EQ(chip.Register(0x08, 0xF6), 0x00);
  EXPECT_EQ(chip.ModeOpen(), alreadyOpen);
  // Each step closes the mode it opened, hence two closes; with the mode open beforehand neither
  // step closes it.
  EXPECT_EQ(chip.Closed(), alreadyOpen ? 0u : 2u);
  VarStoreResetState();
}

INSTANTIATE_TEST_SUITE_P(Board, BoardStepsTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return param.param ? std::string("ModeAlreadyOpen") : std::string("ModeClosed");
});

fixture::StoreImage SmallArea() {
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("v"), .Flags = FLAGS_RUNTIME});
  return area;
}

// The steps bracket every request that passed the argument and lock checks, whether the
// store change then succeeds or fails, and none that did not.
TEST(BoardPipelineTest, TheStepsBracketEveryAcceptedRequestAndNoRefusedOne) {
  struct Case {
    const char* what;
    std::u16string name;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS status;
    bool bracketed;
  };
  // Deleting an absent variable passes the checks, so it is bracketed although it ends in
  // EFI_NOT_FOUND. Attributes 0x05 are 0x07 without the boot access bit 0x02 and are refused
  // earlier.
  const Case cases[] = {
      {"write", u"V", NV_BS_RT, Text("w"), EFI_SUCCESS, true},
      {"delete of an absent variable", u"Absent", 0, {}, EFI_NOT_FOUND, true},
      {"attributes from 0x80 up", u"V", 0x87, Text("w"), EFI_INVALID_PARAMETER, false},
      {"runtime access without boot access", u"V", 0x05, Text("w"), EFI_INVALID_PARAMETER, false},
  };
  for (const Case& c : cases) {
    WritesRig rig(SmallArea());
    // The expected reads carry the preset values, so the chip needs them before Set runs.
    PresetChip(rig.Ports().SuperIo());
    EXPECT_EQ(rig.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.status) << c.what;
    Sequence expected;
    if (c.bracketed) {
      expected = PreSequence(false);
      Append(expected, PostSequence(false));
    }
    EXPECT_EQ(rig.Ports().Accesses(), expected) << c.what;
  }
}

TEST(BoardPipelineTest, WithoutPortsTheStepsProgramNothingAndWritesGoOn) {
  WritesRig rig(SmallArea());
  // Only the table pointer is cleared; the rig's ports keep recording, which lets the test show
  // that nothing reached them.
  gVarStore.Platform.BoardPorts = nullptr;
  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("w")), EFI_SUCCESS);
  EXPECT_TRUE(rig.Ports().Accesses().empty());
  EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Text("w"));
}

}  // namespace
}  // namespace writestest
