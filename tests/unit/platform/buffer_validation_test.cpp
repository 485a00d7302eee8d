#include "host/buffer_validation.h"

#include <gtest/gtest.h>

#include <limits>

#include "host/platform.h"
#include "platform/guids.h"

namespace {

using host::Platform;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Every range that shares a byte with SMRAM is refused, however it meets it; ranges that
// wrap the address space are refused before anything else is looked at.
TEST(BufferValidation, RefusesEveryRangeThatTouchesSmram) {
  const std::uint64_t s = 0x10000000;
  const std::uint64_t n = 0x200000;
  const host::BufferValidation validation({host::AddressRange{s, n}});
  struct Case {
    const char* what;
    std::uint64_t address;
    std::uint64_t size;
    EFI_STATUS verdict;
  };
  const Case cases[] = {
      {"well below", 0x1000, 0x100, EFI_SUCCESS},
      {"ends on the byte before SMRAM", s - 0x100, 0x100, EFI_SUCCESS},
      {"reaches the first SMRAM byte", s - 0x100, 0x101, EFI_ACCESS_DENIED},
      {"starts at SMRAM", s, 8, EFI_ACCESS_DENIED},
      {"inside", s + 0x1000, 0x40, EFI_ACCESS_DENIED},
      {"the last SMRAM byte", s + n - 1, 1, EFI_ACCESS_DENIED},
      {"starts right after SMRAM", s + n, 0x1000, EFI_SUCCESS},
      {"from below to above", s - 1, n + 2, EFI_ACCESS_DENIED},
      {"zero size inside", s + 4, 0, EFI_ACCESS_DENIED},
      {"zero size outside", s + n, 0, EFI_SUCCESS},
      {"size near 2^64 from below", 0x1000, MAX - 0x1000, EFI_ACCESS_DENIED},
      {"exactly to the top of the address space", MAX - 0xFFF, 0x1000, EFI_SUCCESS},
      {"wraps past the top", MAX - 0xFFF, 0x1001, EFI_INVALID_PARAMETER},
      {"wraps round onto SMRAM", MAX - 0xF, s + 0x20, EFI_INVALID_PARAMETER},
      {"size 2^64 - 1 from 2", 2, MAX, EFI_INVALID_PARAMETER},
      {"null", 0, 8, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validation.Verdict(c.address, c.size), c.verdict) << c.what;
  }
}

// Through the protocol the platform installs in SMM: buffers placed outside SMRAM pass,
// buffers placed in the SMRAM window or across its start are refused, and every call is
// recorded with its verdict.
TEST(BufferValidation, TheInstalledProtocolJudgesThePlatformsOwnSmram) {
  Platform platform;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  void* interface = nullptr;
  ASSERT_EQ(platform.Smst()->SmmLocateProtocol(&NVRAM_BUFFER_VALIDATION_PROTOCOL_GUID, nullptr, &interface),
            EFI_SUCCESS);
  auto* protocol = static_cast<NVRAM_BUFFER_VALIDATION_PROTOCOL*>(interface);
  host::SmiBuffers& buffers = platform.SmiBufferArea();
  const std::vector<std::uint8_t> bytes(64, 0);

  EXPECT_EQ(protocol->ValidateBuffer(buffers.Place(bytes, 3), 64), EFI_SUCCESS);
  EXPECT_EQ(protocol->ValidateBuffer(buffers.PlaceInSmram(bytes), 64), EFI_ACCESS_DENIED);
  EXPECT_EQ(protocol->ValidateBuffer(buffers.PlaceAcrossSmramStart(bytes, 1), 64), EFI_ACCESS_DENIED);
  EXPECT_EQ(protocol->ValidateBuffer(buffers.PlaceAcrossSmramStart(bytes, 1), 63), EFI_SUCCESS);
  void* pool = nullptr;
  ASSERT_EQ(platform.Smst()->SmmAllocatePool(EfiRuntimeServicesData, 16, &pool), EFI_SUCCESS);
  EXPECT_EQ(protocol->ValidateBuffer(pool, 16), EFI_ACCESS_DENIED) << "the arena is SMRAM too";

  const auto& calls = platform.Validation().Calls();
  ASSERT_EQ(calls.size(), 5U);
  EXPECT_EQ(calls[2].size, 64U);
  EXPECT_EQ(calls[2].verdict, EFI_ACCESS_DENIED);
}

// The hook runs after the verdict: the moment another processor would rewrite the buffer.
TEST(BufferValidation, TheHookRunsAfterTheVerdict) {
  Platform platform;
  std::uint8_t* placed = platform.SmiBufferArea().Place(std::vector<std::uint8_t>(8, 1));
  platform.Validation().SetHook([&](const host::ValidationCall& call) {
    EXPECT_EQ(call.verdict, EFI_SUCCESS);
    placed[0] = 0xEE;
  });
  EXPECT_EQ(platform.Validation().Protocol()->ValidateBuffer(placed, 8), EFI_SUCCESS);
  EXPECT_EQ(placed[0], 0xEE);
}

// A long run (a fuzzer, a script of thousands of requests) must not grow the record without
// bound: the service keeps the latest calls, in order, and still counts every one.
TEST(BufferValidation, KeepsABoundedRecordOfTheLatestCalls) {
  Platform platform;
  host::BufferValidation& validation = platform.Validation();
  const std::uint8_t* placed = platform.SmiBufferArea().Place(std::vector<std::uint8_t>(64, 0));
  const std::uint64_t total = 3 * host::BufferValidation::KEPT_CALLS + 5;
  for (std::uint64_t i = 0; i < total; ++i) {
    (void)validation.Validate(placed, static_cast<UINTN>(i % 64));
  }
  const auto& calls = validation.Calls();
  ASSERT_EQ(calls.size(), host::BufferValidation::KEPT_CALLS);
  EXPECT_EQ(validation.CallCount(), total);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const std::uint64_t call = total - calls.size() + k;
    EXPECT_EQ(calls[k].size, call % 64) << "record slot " << k;
  }
}

}  // namespace
