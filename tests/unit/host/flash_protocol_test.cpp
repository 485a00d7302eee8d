/*
 * Exercises the flash protocol as a driver would, by asking it for an interface and calling the
 * function slots, then checks on the flash part behind it that the calls arrived. The slots take
 * no instance argument, so calls are routed to the one current FlashProtocol, and creating a newer
 * one takes that role over. Statuses from the part, its injected faults included, come back to the
 * caller as they are.
 */
#include "host/flash_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "host/nor_flash.h"
#include "platform/flash_protocol.h"

namespace host {
namespace {

using ::testing::ElementsAre;

constexpr std::uint64_t BASE = 0xFF000000;
constexpr std::uint64_t BLOCK = NorFlash::BLOCK_SIZE;

// The driver's view: it holds only the protocol pointer and the interface it hands out.
NVRAM_FLASH_INTERFACE* InterfaceOf(NVRAM_FLASH_PROTOCOL* protocol) {
  // EXPECT is used because the ASSERT macros work only in functions returning void. Starting from
  // null means a failed call does not hand back an uninitialized pointer.
  NVRAM_FLASH_INTERFACE* interface = nullptr;
  EXPECT_EQ(protocol->GetInterface(&interface), EFI_SUCCESS);
  return interface;
}

TEST(FlashProtocolTest, SixSlotsReachTheFlashPart) {
  NorFlash flash(BASE, 2 * BLOCK);
  FlashProtocol protocol(flash);
  NVRAM_FLASH_INTERFACE* io = InterfaceOf(protocol.Protocol());
  ASSERT_EQ(io, protocol.Interface());
  const std::array<std::uint8_t, 3> data{0x12, 0x34, 0x56};
  std::array<std::uint8_t, 3> out{};

  EXPECT_EQ(io->FlashWrite(BASE + 0x10, data.size(), data.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(io->FlashWriteEnable(), EFI_SUCCESS);
  EXPECT_TRUE(flash.WritesEnabled());
  EXPECT_EQ(io->FlashWrite(BASE + 0x10, data.size(), data.data()), EFI_SUCCESS);
  EXPECT_EQ(io->FlashRead(BASE + 0x10, out.size(), out.data()), EFI_SUCCESS);
  EXPECT_EQ(out, data);
  // One byte at 0x11 is enough to erase the whole block, so the data from 0x10 on reads back as
  // 0xFF.
  EXPECT_EQ(io->FlashErase(BASE + 0x11, 1), EFI_SUCCESS);
  EXPECT_EQ(io->FlashRead(BASE + 0x10, out.size(), out.data()), EFI_SUCCESS);
  EXPECT_THAT(out, ElementsAre(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(io->FlashWriteDisable(), EFI_SUCCESS);
  EXPECT_FALSE(flash.WritesEnabled());
  EXPECT_EQ(io->Reserved(), EFI_UNSUPPORTED);

  // The part is two blocks long, so this is the first address past its end.
  EXPECT_EQ(io->FlashRead(BASE + 2 * BLOCK, 1, out.data()), EFI_INVALID_PARAMETER);
  NorFlashCounters counters = flash.Counters();
  // Refused calls count as well: two good reads and the one out of range make 3, and the write
  // before the enable makes the second write.
  EXPECT_EQ(counters.reads, 3u);
  EXPECT_EQ(counters.writes, 2u);
  EXPECT_EQ(counters.erases, 1u);
  EXPECT_EQ(counters.enables, 1u);
  EXPECT_EQ(counters.disables, 1u);
  // The reserved slot is counted by the protocol object, as it has no matching operation on the
  // part.
  EXPECT_EQ(protocol.ReservedCalls(), 1u);
  EXPECT_EQ(protocol.GetInterfaceCalls(), 1u);
}

// The rule covers one enable only, so repeating the call through the same interface succeeds.
TEST(FlashProtocolTest, FaultPlanFailuresComeBackThroughTheInterface) {
  NorFlash flash(BASE, BLOCK);
  FlashProtocol protocol(flash);
  NVRAM_FLASH_INTERFACE* io = InterfaceOf(protocol.Protocol());
  flash.Faults().FailNth(FlashOpKind::WriteEnable, 1);

  EXPECT_EQ(io->FlashWriteEnable(), EFI_DEVICE_ERROR);
  EXPECT_FALSE(flash.WritesEnabled());
  EXPECT_EQ(io->FlashWriteEnable(), EFI_SUCCESS);
}

TEST(FlashProtocolTest, GetInterfaceCanBeToldToHandOutNothing) {
  NorFlash flash(BASE, BLOCK);
  FlashProtocol protocol(flash);
  NVRAM_FLASH_INTERFACE* interface = nullptr;

  protocol.SetGetInterfaceAnswer(EFI_DEVICE_ERROR, false);
  EXPECT_EQ(protocol.Protocol()->GetInterface(&interface), EFI_DEVICE_ERROR);
  protocol.SetGetInterfaceAnswer(EFI_SUCCESS, true);
  // A pointer that is not null beforehand shows that GetInterface really wrote null while
  // reporting success.
  NVRAM_FLASH_INTERFACE stale{};
  interface = &stale;
  EXPECT_EQ(protocol.Protocol()->GetInterface(&interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);
  // A missing output pointer is refused even while the configured answer is success.
  EXPECT_EQ(protocol.Protocol()->GetInterface(nullptr), EFI_INVALID_PARAMETER);
}

// When the newest instance goes away there is no current one, and the older instance does not step
// back in although it still exists. A test that nests instances therefore can't go on using the
// outer one.
TEST(FlashProtocolTest, CallsGoToTheNewestInstanceAndFailWithoutOne) {
  NorFlash first(BASE, BLOCK);
  NorFlash second(BASE, BLOCK);
  std::uint8_t out = 0;
  NVRAM_FLASH_INTERFACE* io = nullptr;
  {
    FlashProtocol older(first);
    io = InterfaceOf(older.Protocol());
    {
      FlashProtocol newer(second);
      EXPECT_FALSE(older.IsCurrent());
      EXPECT_TRUE(newer.IsCurrent());
      EXPECT_EQ(newer.Interface()->FlashRead(BASE, 1, &out), EFI_SUCCESS);
      EXPECT_EQ(second.Counters().reads, 1u);
      EXPECT_EQ(first.Counters().reads, 0u);
    }
    EXPECT_EQ(io->FlashRead(BASE, 1, &out), EFI_NOT_READY) << "the older instance was not made current again";
  }
  // Both instances are gone here, so the table io points to has to outlive them. The flash slots
  // answer not ready, while Reserved needs no instance and answers as before.
  EXPECT_EQ(io->FlashWriteEnable(), EFI_NOT_READY);
  EXPECT_EQ(io->Reserved(), EFI_UNSUPPORTED);
  EXPECT_EQ(first.Counters(), NorFlashCounters{});
}

}  // namespace
}  // namespace host
