/*
 * Table-driven tests for reading a store area's headers: where its data begins, which state it is
 * in and which of two areas to use. A row changes a default header that passes every check; the
 * test writes it into a buffer filled with 0xFF and compares what the readers return. A header
 * that fails its checks yields offset 0 and an invalid, unusable state. The choice between main
 * and backup then works on two such state values alone.
 */
#include "varstore/store/store_area.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using fixture::AreaHeader;
using fixture::Bytes;
using namespace storetest;
using storetest::PrintTo;

// gtest finds PrintTo by argument-dependent lookup, which ignores using-directives, so these rows
// print by What only thanks to the using-declaration above.
struct OffsetCase {
  const char* What;
  AreaHeader Header;
  std::size_t Available;  // bytes handed to the reader (the image is 512 bytes)
  UINT32 DataOffset;
  StoreAreaFault Fault;  // the check that fails; None exactly when there is a data offset
};

class AreaDataOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(AreaDataOffset, FollowsTheHeaderChecks) {
  Bytes area(512, 0xFF);
  fixture::WriteAreaHeader(area, GetParam().Header);
  // The reader gets exactly the bytes it may look at, so the sanitizer build sees a read past them.
  Bytes given(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(GetParam().Available));
  EXPECT_EQ(StoreAreaDataOffset(given.data(), given.size()), GetParam().DataOffset);
  // 99 is no row's answer, so a refused header passes only if the check writes 0 over it.
  UINT32 dataOffset = 99;
  EXPECT_EQ(StoreAreaCheckHeader(given.data(), given.size(), &dataOffset), GetParam().Fault);
  EXPECT_EQ(dataOffset, GetParam().DataOffset);
  // The state sits in the file header, so it is read exactly when that header fits.
  const UINT8 state = GetParam().Fault == StoreAreaFault::None ? UINT8{0x0F} : EFI_FILE_HEADER_INVALID;
  EXPECT_EQ(StoreAreaState(given.data(), given.size()), state);
}

// The file header follows the extended one, rounded up to 8: 72 + 20 = 92 gives 96, and 212 + 160
// = 372 gives 376. It takes 24 bytes, so the plain header needs 72 + 24 = 96 and the largest 376 +
// 24 = 400. Extended offsets 72 to 212 and sizes 20 to 160 are accepted. From offset 200, 219
// bytes cut into the first 20 bytes of the extended header; 240 cover those but end before 224 +
// 24 = 248.
INSTANTIATE_TEST_SUITE_P(
    Cases, AreaDataOffset,
    testing::Values(
        OffsetCase{"plain header", AreaHeader{}, 512, 72, StoreAreaFault::None},
        OffsetCase{"extended header 72 + 20", AreaHeader{.ExtHeaderOffset = 72, .ExtHeaderSize = 20}, 512, 96,
                   StoreAreaFault::None},
        OffsetCase{"rounded up to 8", AreaHeader{.ExtHeaderOffset = 72, .ExtHeaderSize = 21}, 512, 96,
                   StoreAreaFault::None},
        OffsetCase{"largest extended header", AreaHeader{.ExtHeaderOffset = 212, .ExtHeaderSize = 160}, 512, 376,
                   StoreAreaFault::None},
        OffsetCase{"extended size 19", AreaHeader{.ExtHeaderOffset = 72, .ExtHeaderSize = 19}, 512, 0,
                   StoreAreaFault::ExtHeaderSize},
        OffsetCase{"extended size 161", AreaHeader{.ExtHeaderOffset = 72, .ExtHeaderSize = 161}, 512, 0,
                   StoreAreaFault::ExtHeaderSize},
        OffsetCase{"extended offset 71", AreaHeader{.ExtHeaderOffset = 71, .ExtHeaderSize = 20}, 512, 0,
                   StoreAreaFault::ExtHeaderOffset},
        OffsetCase{"extended offset 213", AreaHeader{.ExtHeaderOffset = 213, .ExtHeaderSize = 20}, 512, 0,
                   StoreAreaFault::ExtHeaderOffset},
        OffsetCase{"signature", AreaHeader{.Signature = 0x4856465E}, 512, 0, StoreAreaFault::Signature},
        OffsetCase{"header length 88", AreaHeader{.HeaderLength = 88}, 512, 0, StoreAreaFault::HeaderLength},
        OffsetCase{"file header just fits", AreaHeader{}, 96, 72, StoreAreaFault::None},
        OffsetCase{"file header cut off", AreaHeader{}, 95, 0, StoreAreaFault::FileHeaderCutOff},
        OffsetCase{"fixed header cut off", AreaHeader{}, 71, 0, StoreAreaFault::TooSmall},
        OffsetCase{"extended size field cut off", AreaHeader{.ExtHeaderOffset = 200, .ExtHeaderSize = 20}, 219, 0,
                   StoreAreaFault::ExtHeaderCutOff},
        OffsetCase{"extended header past the bytes given", AreaHeader{.ExtHeaderOffset = 200, .ExtHeaderSize = 20},
                   240, 0, StoreAreaFault::FileHeaderCutOff},
        // The largest extended header puts the file header at 376, far behind the 20 bytes of
        // the extended header that were checked: fewer bytes than the offset itself must not
        // wrap round into a data offset.
        OffsetCase{"largest extended header in 232 bytes", AreaHeader{.ExtHeaderOffset = 212, .ExtHeaderSize = 160},
                   232, 0, StoreAreaFault::FileHeaderCutOff},
        OffsetCase{"largest extended header in 256 bytes", AreaHeader{.ExtHeaderOffset = 212, .ExtHeaderSize = 160},
                   256, 0, StoreAreaFault::FileHeaderCutOff},
        OffsetCase{"largest extended header one byte short of its file header",
                   AreaHeader{.ExtHeaderOffset = 212, .ExtHeaderSize = 160}, 399, 0,
                   StoreAreaFault::FileHeaderCutOff},
        OffsetCase{"largest extended header with its file header",
                   AreaHeader{.ExtHeaderOffset = 212, .ExtHeaderSize = 160}, 400, 376, StoreAreaFault::None}),
    CaseName());

struct StateCase {
  const char* What;
  AreaHeader Header;
  // The stored byte with its bits flipped, so a bit programmed to 0 shows as 1.
  UINT8 State;
  bool Usable;
};

class AreaState : public testing::TestWithParam<StateCase> {};

TEST_P(AreaState, ReadsTheStoredByteInverted) {
  Bytes area(256, 0xFF);
  fixture::WriteAreaHeader(area, GetParam().Header);
  const UINT8 state = StoreAreaState(area.data(), area.size());
  EXPECT_EQ(state, GetParam().State);
  EXPECT_EQ(StoreAreaIsUsable(state), GetParam().Usable);
}

// Usable rows have bit 0x04 set and bit 0x20 clear: 0x1F passes, 0x03 lacks 0x04, and 0x27 and
// 0xFF carry 0x20. A stored 0xFF would flip to 0, but the reader reports 0x20 for it, the same
// value as for a header that fails its checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, AreaState,
    testing::Values(StateCase{"fresh", AreaHeader{.State = 0xF8}, 0x07, true},
                    StateCase{"in use", AreaHeader{.State = 0xF0}, 0x0F, true},
                    StateCase{"being built", AreaHeader{.State = 0xFC}, 0x03, false},
                    StateCase{"retired", AreaHeader{.State = 0xE0}, 0x1F, true},
                    StateCase{"nothing programmed", AreaHeader{.State = 0xFF}, 0x20, false},
                    StateCase{"every bit programmed", AreaHeader{.State = 0x00}, 0xFF, false},
                    StateCase{"header invalid bit", AreaHeader{.State = 0xD8}, 0x27, false},
                    StateCase{"no valid header", AreaHeader{.HeaderLength = 0, .State = 0xF8}, 0x20, false},
                    StateCase{"state read behind an extended header",
                              AreaHeader{.ExtHeaderOffset = 72, .ExtHeaderSize = 20, .State = 0xF8}, 0x07, true}),
    CaseName());

// A is the state of the main area, B that of the backup. Preferred being false does not by itself
// mean that the backup can be used; BackupUsable must be true as well.
struct PreferenceCase {
  UINT8 A;
  UINT8 B;
  bool Preferred;
  bool BackupUsable;
};

class AreaPreference : public testing::TestWithParam<PreferenceCase> {};

TEST_P(AreaPreference, ChoosesTheMainAreaUnlessTheBackupIsTheBetterCopy) {
  // Starts as the opposite of the expected value, so the test fails if the call leaves the flag
  // unwritten.
  bool backupUsable = !GetParam().BackupUsable;
  EXPECT_EQ(StoreAreaIsPreferred(GetParam().A, GetParam().B, &backupUsable), GetParam().Preferred)
      << std::hex << int(GetParam().A) << " against " << int(GetParam().B);
  EXPECT_EQ(backupUsable, GetParam().BackupUsable);
}

// These rows have no What, so CaseName cannot name them and the failure message prints both states
// instead. The rule for a deleted backup comes before the one for a deleted main area, so 0x1F
// against 0x1F stays with the main area. Equal states choose the main area only if it is usable:
// 0x03 against 0x03 gives false.
INSTANTIATE_TEST_SUITE_P(Cases, AreaPreference,
                         testing::Values(PreferenceCase{0x07, 0x20, true, false},   // backup not usable
                                         PreferenceCase{0x20, 0x07, false, true},   // main not usable
                                         PreferenceCase{0x03, 0x03, false, false},  // neither
                                         PreferenceCase{0x07, 0x1F, true, true},    // backup deleted
                                         PreferenceCase{0x1F, 0x07, false, true},   // main deleted
                                         PreferenceCase{0x1F, 0x1F, true,
                                                        true},  // both deleted: the first rule that holds
                                         PreferenceCase{0x0F, 0x07, false, true},   // main marked for update
                                         PreferenceCase{0x0F, 0x0F, true, true},    // both marked
                                         PreferenceCase{0x07, 0x0F, true, true},    // backup marked
                                         PreferenceCase{0x07, 0x07, true, true}));  // both fresh

// The flag is optional: without it the answer is the same as in the row with both areas fresh.
TEST(AreaPreference, TakesANullBackupFlag) { EXPECT_TRUE(StoreAreaIsPreferred(0x07, 0x07, nullptr)); }

}  // namespace
