#include "host/smi_dispatcher.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/guids.h"
#include "probe_driver.h"

namespace {

using host::Platform;

constexpr EFI_GUID OTHER_HANDLER_GUID = {
    0x2A3B4C5D, 0x6E7F, 0x4081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};

std::vector<int> gOrder;

EFI_STATUS EFIAPI FirstHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  gOrder.push_back(1);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SecondHandler(EFI_HANDLE, const void*, void*, UINTN* size) {
  gOrder.push_back(2);
  *size = 4;  // a handler may say how much of the buffer it answered
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FailingHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  gOrder.push_back(3);
  return EFI_DEVICE_ERROR;
}

class SmiDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { gOrder.clear(); }
  Platform platform;
  EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
};

// A driver registers its handler in its entry; an SMI for its GUID reaches it with the
// buffer placed outside SMRAM, and the buffer comes back as the handler left it.
TEST_F(SmiDispatchTest, ADriverHandlerServesItsGuid) {
  probe::gProbe = {};
  ASSERT_TRUE(platform.Boot({&probe::ProbeEntry}).Succeeded());
  const std::vector<std::uint8_t> request = {0x41, 0x00, 0x07};
  host::SmiResult result = platform.SendSmi(probe::PROBE_HANDLER_GUID, request, 4);
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 3U);
  EXPECT_EQ(result.buffer, (std::vector<std::uint8_t>{0x42, 0x00, 0x07}));
  EXPECT_EQ(probe::gProbe.smi_calls, 1U);
  EXPECT_EQ(probe::gProbe.last_smi_size, 3U);
  EXPECT_TRUE(platform.SmiBufferArea().GuardsIntact());

  EXPECT_EQ(platform.SendSmi(OTHER_HANDLER_GUID, request).status, EFI_NOT_FOUND);
  EXPECT_EQ(probe::gProbe.smi_calls, 1U) << "a handler runs only for its own GUID";
}

TEST_F(SmiDispatchTest, EveryHandlerOfTheGuidRunsInOrder) {
  EFI_HANDLE first = nullptr;
  EFI_HANDLE second = nullptr;
  EFI_HANDLE root = nullptr;
  ASSERT_EQ(smst->SmiHandlerRegister(&FirstHandler, &OTHER_HANDLER_GUID, &first), EFI_SUCCESS);
  ASSERT_EQ(smst->SmiHandlerRegister(&SecondHandler, &OTHER_HANDLER_GUID, &second), EFI_SUCCESS);
  ASSERT_EQ(smst->SmiHandlerRegister(&FailingHandler, nullptr, &root), EFI_SUCCESS);
  EXPECT_NE(first, second);
  EXPECT_EQ(platform.Smi().HandlerCount(OTHER_HANDLER_GUID), 2U);

  std::uint8_t buffer[16] = {};
  UINTN size = sizeof(buffer);
  EXPECT_EQ(smst->SmiManage(&OTHER_HANDLER_GUID, nullptr, buffer, &size), EFI_SUCCESS) << "one success suffices";
  EXPECT_EQ(gOrder, (std::vector<int>{1, 2}));
  EXPECT_EQ(size, 4U);

  gOrder.clear();
  EXPECT_EQ(smst->SmiManage(nullptr, nullptr, buffer, &size), EFI_DEVICE_ERROR) << "root handlers alone";
  EXPECT_EQ(gOrder, (std::vector<int>{3}));

  ASSERT_EQ(smst->SmiHandlerUnRegister(second), EFI_SUCCESS);
  EXPECT_EQ(smst->SmiHandlerUnRegister(second), EFI_INVALID_PARAMETER);
  gOrder.clear();
  EXPECT_EQ(smst->SmiManage(&OTHER_HANDLER_GUID, nullptr, buffer, &size), EFI_UNSUPPORTED)
      << "without a success, the last answer";
  EXPECT_EQ(gOrder, (std::vector<int>{1}));

  EFI_HANDLE none = nullptr;
  EXPECT_EQ(smst->SmiHandlerRegister(nullptr, &OTHER_HANDLER_GUID, &none), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmiHandlerRegister(&FirstHandler, &OTHER_HANDLER_GUID, nullptr), EFI_INVALID_PARAMETER);
}

// Buffers can be placed where no caller outside SMM should put them: the handler gets the
// address as it is, and the guards show any byte it wrote outside the buffer.
TEST_F(SmiDispatchTest, BuffersPlacedInOrAcrossSmram) {
  host::SmiBuffers& buffers = platform.SmiBufferArea();
  const std::vector<std::uint8_t> bytes(32, 0x11);
  std::uint8_t* inside = buffers.PlaceInSmram(bytes, 8);
  EXPECT_GE(reinterpret_cast<std::uintptr_t>(inside), platform.SmramBase());
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(inside), platform.SmramBase() + platform.SmramSize());

  std::uint8_t* across = buffers.PlaceAcrossSmramStart(bytes, 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(across) + 32 - 5, platform.SmramBase());
  EXPECT_TRUE(buffers.GuardsIntact());
  across[32] = 0;  // one byte past the buffer, in the window
  EXPECT_FALSE(buffers.GuardsIntact());
  across[32] = host::SmiBuffers::GUARD_BYTE;
  EXPECT_TRUE(buffers.GuardsIntact());

  EXPECT_THROW(buffers.Place(bytes, buffers.Outside().size() - 31), std::out_of_range);
  EXPECT_THROW(buffers.PlaceAcrossSmramStart(bytes, 33), std::out_of_range);
}

}  // namespace
