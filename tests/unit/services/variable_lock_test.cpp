/*
 * Tests the variable lock list, an append-only list kept inside one caller-supplied memory block:
 * a header holding the next free address, the capacity and the entry count, then entries of a
 * size, a GUID and a NUL-terminated name. The fixture attaches a garbage-filled block to the
 * global gVarStore, registers names through Register, sets the SmmLocked flag and asks Check
 * whether a write may go ahead. Expected results are read both from returned statuses and from the
 * raw block bytes, so a change of layout fails here even if registering and checking still agree
 * with each other. Names must be registered before SmmLocked is set, because later registrations
 * are refused.
 */
#include "varstore/services/variable_lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "exact_name.h"
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "varstore/driver_state.h"

namespace {

constexpr EFI_GUID VENDOR_GUID = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr UINT8 POOL_GARBAGE = 0xAB;  // SMM pool is not cleared: nothing may rely on zeros

class VariableLockTest : public ::testing::Test {
 protected:
  void SetUp() override { Attach(VARIABLE_LOCK_LIST_SIZE); }
  // Resets the global state so that gVarStore does not keep a pointer into block_, which dies with
  // the fixture.
  void TearDown() override { VarStoreResetState(); }

  // May be called again inside a test to change the block size. The reset comes first because
  // assign can move the vector's storage, which would leave the old list pointing at freed memory.
  // It also clears a SmmLocked flag set earlier, so registration works again.
  void Attach(size_t size) {
    VarStoreResetState();
    block_.assign(size, POOL_GARBAGE);
    VariableLockListAttach(&gVarStore.LockList, block_.data(), block_.size());
  }

  EFI_STATUS Register(std::u16string_view name, const EFI_GUID* guid = &VENDOR_GUID) {
    const auto exact = ExactName(name);
    return RegisterVariableLock(&gVarStore.LockList, gVarStore.Flags, exact.data(), guid);
  }
  EFI_STATUS Check(std::u16string_view name, const EFI_GUID* guid = &VENDOR_GUID) {
    const auto exact = ExactName(name);
    return CheckVariableLock(gVarStore.LockList, gVarStore.Flags, exact.data(), guid);
  }
  void ReadyToLock() { gVarStore.Flags.SmmLocked = true; }

  // The header stores the next free position as an absolute address, so the block's base is
  // subtracted to get an offset that tests can compare.
  UINT64 NextFreeOffset() const {
    return LoadLe64(block_.data() + VARIABLE_LOCK_NEXT_FREE_OFFSET) - reinterpret_cast<UINT64>(block_.data());
  }
  // Unlike the next free position, this is a plain number, counted from the start of the block: a
  // full list has NextFreeOffset equal to it.
  UINT64 Capacity() const { return LoadLe64(block_.data() + VARIABLE_LOCK_CAPACITY_OFFSET); }
  UINT64 Count() const { return LoadLe64(block_.data() + VARIABLE_LOCK_COUNT_OFFSET); }
  // A copy of the header bytes. Comparing copies taken before and after a refused call shows at
  // once that position, capacity and count are all unchanged.
  std::vector<UINT8> Header() const { return {block_.begin(), block_.begin() + VARIABLE_LOCK_HEADER_SIZE}; }

  std::vector<UINT8> block_;
};

TEST_F(VariableLockTest, AttachWritesAnEmptyHeader) {
  EXPECT_EQ(NextFreeOffset(), 24u);
  // The capacity is the block size less 24 bytes held back at the end: 0x18000 - 24 = 0x17FE8.
  EXPECT_EQ(Capacity(), 0x17FE8u);
  EXPECT_EQ(Count(), 0u);
  // The first byte after the header still holds the fill, so attaching does not clear the entry
  // area.
  EXPECT_EQ(block_[VARIABLE_LOCK_HEADER_SIZE], POOL_GARBAGE);
}

TEST_F(VariableLockTest, EntriesAreLaidOutBackToBack) {
  ASSERT_EQ(Register(u"ABCDEFGHIJ"), EFI_SUCCESS);                    // 24 + 22 bytes, rounded to 48
  ASSERT_EQ(Register(u"X", &EFI_GLOBAL_VARIABLE_GUID), EFI_SUCCESS);  // 24 + 4, rounded to 32

  std::vector<UINT8> expected;
  // Builds the expected size field byte by byte, lowest first, so the expectation does not go
  // through the little-endian helpers used elsewhere in the fixture.
  auto le64 = [&](UINT64 v) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<UINT8>(v >> (8 * i)));
  };
  auto bytes = [&](const void* p, size_t n) {
    const auto* b = static_cast<const UINT8*>(p);
    expected.insert(expected.end(), b, b + n);
  };
  // The stored size is the whole entry after rounding up to 8: 8 for this field, 16 for the GUID
  // and 24 for the padded name make 48. The padding is expected to be zero although the pool was
  // filled with garbage, so registration has to write it.
  le64(48);
  bytes(&VENDOR_GUID, 16);
  for (char c : std::string("ABCDEFGHIJ")) bytes(std::u16string(1, c).data(), 2);
  expected.insert(expected.end(), {0, 0, 0, 0});  // NUL, then one unit of padding
  le64(32);
  bytes(&EFI_GLOBAL_VARIABLE_GUID, 16);
  expected.insert(expected.end(), {'X', 0, 0, 0, 0, 0, 0, 0});  // "X", NUL, padding

  const std::vector<UINT8> entries(block_.begin() + 24, block_.begin() + 24 + expected.size());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(block_[24 + expected.size()], POOL_GARBAGE);
  EXPECT_EQ(NextFreeOffset(), 24u + 48u + 32u);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Capacity(), 0x17FE8u);
}

TEST_F(VariableLockTest, LocksTakeEffectAtReadyToLock) {
  ASSERT_EQ(Register(u"LockedVar"), EFI_SUCCESS);
  EXPECT_EQ(Check(u"LockedVar"), EFI_SUCCESS);  // still writable before ready-to-lock
  ReadyToLock();
  EXPECT_EQ(Check(u"LockedVar"), EFI_WRITE_PROTECTED);
}

TEST_F(VariableLockTest, OnlyTheExactNameAndGuidAreLocked) {
  ASSERT_EQ(Register(u"LockedVar"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"Other", &EFI_GLOBAL_VARIABLE_GUID), EFI_SUCCESS);
  ReadyToLock();
  EXPECT_EQ(Check(u"Other", &EFI_GLOBAL_VARIABLE_GUID), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Check(u"LockedVar"), EFI_WRITE_PROTECTED);
  // Covers other letter case, a shorter and a longer name, a one-letter prefix, and a name that is
  // locked only under the other GUID.
  for (std::u16string_view name : {u"lockedvar", u"LOCKEDVAR", u"LockedVa", u"LockedVarX", u"L", u"Other"}) {
    EXPECT_EQ(Check(name), EFI_SUCCESS) << NarrowName(name);
  }
  EXPECT_EQ(Check(u"LockedVar", &EFI_GLOBAL_VARIABLE_GUID), EFI_SUCCESS);
  EXPECT_EQ(Check(u"LockedVar", nullptr), EFI_SUCCESS);
}

// CheckVariableLocks switches enforcement off without touching the entries: the same lock applies
// again once the flag is back on. The other tests never set it, so they rely on the reset leaving
// it on.
TEST_F(VariableLockTest, SmmVariableProtocolWritesPassWhileChecksAreOff) {
  ASSERT_EQ(Register(u"LockedVar"), EFI_SUCCESS);
  ReadyToLock();
  gVarStore.Flags.CheckVariableLocks = false;
  EXPECT_EQ(Check(u"LockedVar"), EFI_SUCCESS);
  gVarStore.Flags.CheckVariableLocks = true;
  EXPECT_EQ(Check(u"LockedVar"), EFI_WRITE_PROTECTED);
}

TEST_F(VariableLockTest, RegistrationAfterReadyToLockIsDeniedAndAddsNothing) {
  ASSERT_EQ(Register(u"Early"), EFI_SUCCESS);
  const auto before = Header();
  ReadyToLock();
  EXPECT_EQ(Register(u"Late"), EFI_ACCESS_DENIED);
  // An unchanged header means neither the count nor the free position moved, so the refused name
  // left no entry behind.
  EXPECT_EQ(Header(), before);
  EXPECT_EQ(Check(u"Late"), EFI_SUCCESS);
  EXPECT_EQ(Check(u"Early"), EFI_WRITE_PROTECTED);
}

TEST_F(VariableLockTest, RefusesMissingArgumentsAndAddsNothing) {
  const auto before = Header();
  EXPECT_EQ(Register(u"Name", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Register(u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterVariableLock(&gVarStore.LockList, gVarStore.Flags, nullptr, &VENDOR_GUID), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Header(), before);
  // The argument check comes before the lock state.
  ReadyToLock();
  EXPECT_EQ(Register(u"Name", nullptr), EFI_INVALID_PARAMETER);
}

// Registration does not look for an existing entry. "Twice" needs 24 + 12 = 36 bytes, rounded to
// 40, and uses that room each time.
TEST_F(VariableLockTest, DuplicatesTakeTwoEntries) {
  ASSERT_EQ(Register(u"Twice"), EFI_SUCCESS);
  ASSERT_EQ(Register(u"Twice"), EFI_SUCCESS);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(NextFreeOffset(), 24u + 2 * 40u);
}

TEST_F(VariableLockTest, AFullBlockStopsAtItsUsableEnd) {
  // 98280 - 24 bytes of entries hold exactly 2047 entries of 48 bytes.
  UINT64 registered = 0;
  EFI_STATUS status = EFI_SUCCESS;
  // Each name has 10 characters, so each entry takes 24 + 22 = 46 bytes, rounded to 48. The letter
  // cycles through A to Z, so names repeat after 26 entries; that still fills the block because
  // duplicates are stored again.
  while ((status = Register(u"Variable" + std::u16string(1, u'A' + registered % 26) + u"X")) == EFI_SUCCESS) {
    ++registered;
    // Ends the loop if registration never reports a full block.
    ASSERT_LE(registered, 3000u);
  }
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(registered, 2047u);
  EXPECT_EQ(Count(), 2047u);
  // 24 + 2047 * 48 = 98280, so the entries end exactly at the capacity with no bytes left over.
  EXPECT_EQ(NextFreeOffset(), Capacity());
  // The block's last 24 bytes are never written.
  for (size_t i = VARIABLE_LOCK_LIST_SIZE - 24; i < VARIABLE_LOCK_LIST_SIZE; ++i) EXPECT_EQ(block_[i], POOL_GARBAGE);
  const auto full = Header();
  // Even the smallest entry, 32 bytes for a one-letter name, is refused now, and the header must
  // stay as it was.
  EXPECT_EQ(Register(u"A"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Header(), full);
  ReadyToLock();
  EXPECT_EQ(Check(u"VariableAX"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Check(u"VariableMX"), EFI_WRITE_PROTECTED);  // the last entry, number 2047
  EXPECT_EQ(Check(u"VariableAY"), EFI_SUCCESS);
}

// One block size and one name, with the status that registering the name must give.
struct RoomCase {
  size_t Room;  // bytes between the header and the usable end
  std::u16string_view Name;
  EFI_STATUS Expected;
};

// GoogleTest finds this overload by argument lookup and uses it to describe the parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const RoomCase& c, std::ostream* os) {
  *os << NarrowName(c.Name) << " in " << c.Room << " bytes"
      << (c.Expected == EFI_SUCCESS ? " fits" : " does not fit");
}

class VariableLockRoomTest : public VariableLockTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(VariableLockRoomTest, AnEntryNeverPassesTheUsableEnd) {
  const RoomCase& c = GetParam();
  // Adds the header in front and the 24 reserved bytes behind, so that exactly Room bytes are
  // usable for entries.
  Attach(VARIABLE_LOCK_HEADER_SIZE + c.Room + 24);
  const auto before = Header();
  EXPECT_EQ(Register(c.Name), c.Expected);
  if (c.Expected != EFI_SUCCESS) {
    EXPECT_EQ(Header(), before);
  } else {
    EXPECT_LE(NextFreeOffset(), Capacity());
  }
  // Holds for both outcomes: the reserved tail keeps its fill whether the entry fitted or was
  // refused.
  for (size_t i = block_.size() - 24; i < block_.size(); ++i) EXPECT_EQ(block_[i], POOL_GARBAGE);
}

INSTANTIATE_TEST_SUITE_P(Rooms, VariableLockRoomTest,
                         ::testing::Values(RoomCase{48, u"ABCDEFGHIJ", EFI_SUCCESS},  // fills the room exactly
                                           RoomCase{40, u"ABCDEFGHIJ", EFI_OUT_OF_RESOURCES},
                                           RoomCase{32, u"abc", EFI_SUCCESS},            // 24 + 8 bytes
                                           RoomCase{32, u"abcd", EFI_OUT_OF_RESOURCES},  // NUL beyond room - 24 bytes
                                           RoomCase{28, u"a", EFI_OUT_OF_RESOURCES},     // 28 bytes round up to 32
                                           RoomCase{26, u"a", EFI_OUT_OF_RESOURCES},
                                           RoomCase{24, u"a", EFI_OUT_OF_RESOURCES},
                                           RoomCase{0, u"a", EFI_OUT_OF_RESOURCES}));

TEST_F(VariableLockTest, ScanOfAnUnterminatedNameStaysWithinTheRoom) {
  // A room of 32 less the 24-byte entry header leaves 8 bytes, or four CHAR16 units, which is just
  // the length of the array below. Reading a fifth unit in search of the NUL would leave the
  // vector's storage.
  Attach(VARIABLE_LOCK_HEADER_SIZE + 32 + 24);                        // room for a name of 8 bytes
  const std::vector<CHAR16> unterminated = {u'a', u'b', u'c', u'd'};  // no NUL; the sanitizer build watches
  EXPECT_EQ(RegisterVariableLock(&gVarStore.LockList, gVarStore.Flags, unterminated.data(), &VENDOR_GUID),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(VariableLockTest, WithoutABlockNothingRegistersAndNothingIsLocked) {
  // Drops the block that SetUp attached, so the list is in its reset state.
  VarStoreResetState();
  EXPECT_EQ(Register(u"Name"), EFI_OUT_OF_RESOURCES);
  ReadyToLock();
  EXPECT_EQ(Check(u"Name"), EFI_SUCCESS);

  Attach(VARIABLE_LOCK_HEADER_SIZE + 16);  // too small for a header and an entry header
  EXPECT_EQ(gVarStore.LockList.Block, nullptr);
  EXPECT_EQ(Register(u"Name"), EFI_OUT_OF_RESOURCES);
}

// The count in the header alone must not steer the search. With one entry written and a count of
// 1000, looking up a missing name would otherwise go on into the garbage fill and take 0xAB bytes
// as entry sizes.
TEST_F(VariableLockTest, AnOverstatedCountNeverWalksPastTheEntriesWritten) {
  ASSERT_EQ(Register(u"Only"), EFI_SUCCESS);
  StoreLe64(block_.data() + VARIABLE_LOCK_COUNT_OFFSET, 1000);
  ReadyToLock();
  EXPECT_EQ(Check(u"Only"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Check(u"Missing"), EFI_SUCCESS);
}

}  // namespace
