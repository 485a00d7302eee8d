/*
 * Drives the flash part's fault plan through one fixed workload and compares the returned statuses
 * with the list expected for each rule or power cut. A test builds a part, arms its faults, makes
 * the calls, then looks at statuses, counters and raw bytes. Arming comes before the calls because
 * a rule counts from the moment it is added. Rules fail the calls they match with a device error,
 * while a power cut fails what follows it until power is restored. Torn calls are the exception
 * that changes bytes, and those tests work out how much of the range must have changed.
 */
#include "host/flash_fault_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/nor_flash.h"

namespace host {
namespace {

using ::testing::Each;

constexpr std::uint64_t BASE = 0xFF800000;
constexpr std::uint64_t BLOCK = NorFlash::BLOCK_SIZE;

// The same small workload every case runs: a few reads, programs and erases with their
// enable bracket, so the n-th call of each kind is easy to name.
//   read #1, enable, program #1 (0x000), erase #1 (block 1), program #2 (0x010), read #2,
//   program #3 (block 2), disable
std::vector<EFI_STATUS> RunWorkload(NorFlash& flash) {
  // Zero bytes can be programmed over any old content, since they only clear bits, so the workload
  // makes no 0 to 1 requests on any part.
  std::array<std::uint8_t, 8> data{};
  data.fill(0x00);
  std::array<std::uint8_t, 8> out{};
  // The braced list makes the calls run strictly left to right, and each status lands at the
  // position of its call. The index constants below depend on this order.
  return {
      flash.Read(BASE, 8, out.data()),
      flash.EnableWrites(),
      flash.Program(BASE + 0x000, 8, data.data()),
      flash.Erase(BASE + BLOCK, BLOCK),
      flash.Program(BASE + 0x010, 8, data.data()),
      flash.Read(BASE + 0x010, 8, out.data()),
      flash.Program(BASE + 2 * BLOCK, 8, data.data()),
      flash.DisableWrites(),
  };
}

// Positions in the vector RunWorkload returns, so adding or moving a call there means renumbering
// these and the 8 used as the list length.
constexpr std::size_t READ_1 = 0, ENABLE = 1, PROGRAM_1 = 2, ERASE_1 = 3, PROGRAM_2 = 4, READ_2 = 5, PROGRAM_3 = 6,
                      DISABLE = 7;

// Block 1 starts programmed, so the erase is visible.
NorFlash WorkloadPart() {
  // The fill goes straight into the array, so it needs no write enable and leaves the counters at
  // zero. Blocks 0, 2 and 3 stay at the 0xFF of a new part.
  NorFlash flash(BASE, 4 * BLOCK);
  std::fill(flash.Bytes().begin() + BLOCK, flash.Bytes().begin() + 2 * BLOCK, std::uint8_t{0x00});
  return flash;
}

// Takes an owned snapshot in a plain vector, which the gmock container matchers accept.
std::vector<std::uint8_t> Copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Builds the expected result of a workload run: eight successes with a device error at each given
// position. Positions must be below 8, as nothing checks them, and an empty list means no call
// fails.
std::vector<EFI_STATUS> AllSucceedExcept(std::vector<std::size_t> failing) {
  std::vector<EFI_STATUS> statuses(8, EFI_SUCCESS);
  for (std::size_t i : failing) {
    statuses[i] = EFI_DEVICE_ERROR;
  }
  return statuses;
}

struct RuleCase {
  const char* name;
  FlashFailRule rule;
  // Workload positions that must return EFI_DEVICE_ERROR; empty when the rule matches no call.
  std::vector<std::size_t> failing;
};

class FlashFaultRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Comparing the whole status vector proves both halves at once: matching calls fail, and the calls
// around them still succeed.
TEST_P(FlashFaultRuleTest, FailsExactlyTheMatchingCalls) {
  NorFlash flash = WorkloadPart();
  flash.Faults().Add(GetParam().rule);

  EXPECT_EQ(RunWorkload(flash), AllSucceedExcept(GetParam().failing));
}

// Overrides how often a rule fires. It lets skip matching calls pass and then fails times of them,
// where 0 means no limit: with skip 1 and times 0 on programs, the first succeeds and the second
// and third fail.
FlashFailRule Repeated(FlashFailRule rule, std::uint64_t skip, std::uint64_t times) {
  rule.skip = skip;
  rule.times = times;
  return rule;
}

// Ranges match when they share a byte with the call. The first read covers offsets 0x0 to 0x7, so
// a range at 0x7 hits it, while one covering 0x8 to 0xF falls between the calls at 0x0 and 0x10
// and hits none. Enable and disable carry no address, so even the full range passes them by, yet
// they do count for Any: read, enable, program, erase makes the erase fourth.
INSTANTIATE_TEST_SUITE_P(
    Rules, FlashFaultRuleTest,
    ::testing::Values(
        RuleCase{"FirstRead", FlashFailRule::Nth(FlashOpKind::Read, 1), {READ_1}},
        RuleCase{"SecondRead", FlashFailRule::Nth(FlashOpKind::Read, 2), {READ_2}},
        RuleCase{"SecondProgram", FlashFailRule::Nth(FlashOpKind::Program, 2), {PROGRAM_2}},
        RuleCase{"FirstErase", FlashFailRule::Nth(FlashOpKind::Erase, 1), {ERASE_1}},
        RuleCase{"SecondErase", FlashFailRule::Nth(FlashOpKind::Erase, 2), {}},
        RuleCase{"FourthOfAnyKind", FlashFailRule::Nth(FlashOpKind::Any, 4), {ERASE_1}},
        RuleCase{"WriteDisable", FlashFailRule::Nth(FlashOpKind::WriteDisable, 1), {DISABLE}},
        RuleCase{"EveryProgramAfterTheFirst",
                 Repeated(FlashFailRule::Nth(FlashOpKind::Program, 1), 1, 0),
                 {PROGRAM_2, PROGRAM_3}},
        RuleCase{"RangeAnyKind", FlashFailRule::InRange(BASE + 0x10, 1), {PROGRAM_2, READ_2}},
        RuleCase{"RangeProgramsOnly", FlashFailRule::InRange(BASE + 0x10, 1, FlashOpKind::Program), {PROGRAM_2}},
        RuleCase{"RangeEndsWhereCallStarts", FlashFailRule::InRange(BASE + 0x8, 8), {}},
        RuleCase{"RangeLastByteOfCall", FlashFailRule::InRange(BASE + 0x7, 1), {READ_1, PROGRAM_1}},
        RuleCase{"RangeInsideErasedBlock", FlashFailRule::InRange(BASE + BLOCK + 0x800, 4), {ERASE_1}},
        RuleCase{"RangeCoveringEverything",
                 FlashFailRule::InRange(0, UINT64_MAX),
                 {READ_1, PROGRAM_1, ERASE_1, PROGRAM_2, READ_2, PROGRAM_3}},
        RuleCase{"RangeOnceOnly", Repeated(FlashFailRule::InRange(BASE, 0x20), 0, 1), {READ_1}}),
    [](const ::testing::TestParamInfo<RuleCase>& param) { return std::string(param.param.name); });

// A failed enable has consequences of its own. The fault shows as a device error on one call, and
// later programs and erases are refused as write protected because the gate never opened.
TEST(FlashFaultRuleTest, FailedWriteEnableLeavesWritesClosed) {
  NorFlash flash = WorkloadPart();
  flash.Faults().FailNth(FlashOpKind::WriteEnable, 1);

  std::vector<EFI_STATUS> expected = AllSucceedExcept({ENABLE});
  for (std::size_t i : {PROGRAM_1, ERASE_1, PROGRAM_2, PROGRAM_3}) {
    expected[i] = EFI_WRITE_PROTECTED;
  }
  EXPECT_EQ(RunWorkload(flash), expected);
}

TEST(FlashFaultRuleTest, FailedCallsChangeNothing) {
  NorFlash flash = WorkloadPart();
  // Two rules are active together: the range covers the whole part and takes all three programs,
  // and the second rule takes the single erase.
  flash.Faults().FailRange(BASE, 4 * BLOCK, FlashOpKind::Program);
  flash.Faults().FailNth(FlashOpKind::Erase, 1);
  // Bytes() is a view of the live array, so the earlier state has to be copied to compare against
  // it later.
  std::vector<std::uint8_t> before(flash.Bytes().begin(), flash.Bytes().end());

  RunWorkload(flash);

  EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.Bytes().begin()));
  EXPECT_EQ(flash.Counters().bytes_programmed, 0u);
  EXPECT_EQ(flash.Counters().blocks_erased, 0u);
  EXPECT_EQ(flash.Counters().writes, 3u) << "failed calls still count";
}

// The read made before the rule is added does not count, so the next one is number one and fails.
// The rule is then used up, whereas a range rule goes on failing reads until Clear removes it.
TEST(FlashFaultRuleTest, NthCountsFromWhenTheRuleIsAdded) {
  NorFlash flash = WorkloadPart();
  std::uint8_t out = 0;
  ASSERT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS);
  flash.Faults().FailNth(FlashOpKind::Read, 1);
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS);
  flash.Faults().FailRange(BASE, 1);
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_DEVICE_ERROR);
  flash.Faults().Clear();
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS);
}

// A cut after n changes, between calls: the first n programs and erases land, then nothing
// works, reads included.
TEST(FlashPowerCutTest, BetweenCallsFailsEverythingAfterTheNthChange) {
  struct Case {
    std::uint64_t after;
    // Position of the first call that finds the power off; 8 lies past the last call, so nothing
    // fails.
    std::size_t first_failing;
  };
  // With after = 1 the first program lands and the erase right behind it fails. With after = 3 the
  // second program was the last to land, so the second read fails. The workload makes only four
  // changes, so after = 5 is never reached.
  const Case cases[] = {{0, READ_1}, {1, ERASE_1}, {2, PROGRAM_2}, {3, READ_2}, {4, DISABLE}, {5, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    NorFlash flash = WorkloadPart();
    flash.Faults().CutPowerAfter(c.after, FlashPowerCut::BetweenCalls);
    std::vector<std::size_t> failing;
    for (std::size_t i = c.first_failing; i < 8; ++i) {
      failing.push_back(i);
    }

    EXPECT_EQ(RunWorkload(flash), AllSucceedExcept(failing));
    EXPECT_EQ(flash.PowerIsOff(), c.first_failing < 8);
  }
}

TEST(FlashPowerCutTest, TearingTheNextProgramWritesItsFirstHalf) {
  NorFlash flash(BASE, BLOCK);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  // One change may still land; the program after that is the one torn.
  flash.Faults().CutPowerAfter(1, FlashPowerCut::TearNextCall);
  const std::array<std::uint8_t, 6> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::uint8_t out = 0;

  ASSERT_EQ(flash.Program(BASE, 2, data.data()), EFI_SUCCESS);
  ASSERT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS) << "reads before the torn call still work";
  EXPECT_EQ(flash.Program(BASE + 0x10, 6, data.data()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(flash.PowerIsOff());

  // Half of six bytes is three, so 0x01 to 0x03 arrive and the other three keep the erased 0xFF.
  EXPECT_THAT(Copy(flash.BytesAt(BASE + 0x10, 6)), ::testing::ElementsAre(0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF));
  // The torn call adds the bytes it really wrote, not the six it asked for.
  EXPECT_EQ(flash.Counters().bytes_programmed, 2u + 3u);
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(flash.DisableWrites(), EFI_DEVICE_ERROR);
  EXPECT_EQ(flash.Program(BASE + 0x20, 1, data.data()), EFI_DEVICE_ERROR);
  // BytesAt looks at the array directly and works with the power off, unlike Read, which fails.
  EXPECT_EQ(flash.BytesAt(BASE + 0x20, 1)[0], 0xFF);
}

// The tear is measured on the blocks the erase touches, not on the requested bytes. Offset 0x800
// with three blocks reaches into a fourth, so half of four, two blocks, is erased. When one block
// is touched, half of that block is erased and blocks_erased stays 0.
TEST(FlashPowerCutTest, TearingAnEraseLeavesTheFirstHalfOfItsBlockSpanErased) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t erased_end;  // erased from the first touched block's start up to here
    std::uint64_t blocks;
  };
  const Case cases[] = {
      {0, 2 * BLOCK, BLOCK, 1},          // whole blocks: the first of two
      {0x10, 0x20, BLOCK / 2, 0},        // inside one block: half of it
      {BLOCK - 1, 2, BLOCK, 1},          // two touched blocks: the first
      {0x800, 3 * BLOCK, 2 * BLOCK, 2},  // four touched blocks: two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.offset << " + " << c.size);
    NorFlash flash(BASE, 4 * BLOCK);
    std::fill(flash.Bytes().begin(), flash.Bytes().end(), std::uint8_t{0x00});
    ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
    flash.Faults().CutPowerAfter(0, FlashPowerCut::TearNextCall);

    EXPECT_EQ(flash.Erase(BASE + c.offset, c.size), EFI_DEVICE_ERROR);

    std::span<const std::uint8_t> bytes = flash.Bytes();
    // Rounds down to the start of the first touched block, because an erase begins there even when
    // the address lies inside it.
    std::uint64_t first = c.offset - c.offset % BLOCK;
    EXPECT_THAT(Copy(bytes.subspan(first, c.erased_end - first)), Each(0xFF));
    EXPECT_THAT(Copy(bytes.subspan(c.erased_end)), Each(0x00));
    EXPECT_THAT(Copy(bytes.subspan(0, first)), Each(0x00));
    EXPECT_EQ(flash.Counters().blocks_erased, c.blocks);
  }
}

// A tear set to 0 waits for the next program or erase, so the read and the enable before it
// succeed. The same count with BetweenCalls already fails the first read.
TEST(FlashPowerCutTest, TearIsNotDueOnReadsOrBracketCalls) {
  NorFlash flash(BASE, BLOCK);
  flash.Faults().CutPowerAfter(0, FlashPowerCut::TearNextCall);
  std::uint8_t out = 0;
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS);
  EXPECT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  EXPECT_FALSE(flash.PowerIsOff());
  const std::uint8_t zero = 0;
  EXPECT_EQ(flash.Program(BASE, 1, &zero), EFI_DEVICE_ERROR);
  EXPECT_EQ(flash.Bytes()[0], 0xFF) << "a one-byte program torn in half writes nothing";
}

// The write gate decides the status and protects the bytes even on the call where the cut falls,
// but the power still goes off.
TEST(FlashPowerCutTest, TornCallThatWouldHaveBeenRefusedChangesNothing) {
  NorFlash flash(BASE, BLOCK);
  std::fill(flash.Bytes().begin(), flash.Bytes().end(), std::uint8_t{0x00});
  flash.Faults().CutPowerAfter(0, FlashPowerCut::TearNextCall);

  EXPECT_EQ(flash.Erase(BASE, BLOCK), EFI_WRITE_PROTECTED) << "writes were never enabled";
  EXPECT_TRUE(flash.PowerIsOff());
  EXPECT_THAT(Copy(flash.Bytes()), Each(0x00));
}

// Power returns with the gate closed although it was open before the cut, so the program is
// refused until writes are enabled again.
TEST(FlashPowerCutTest, RestorePowerComesBackWithWritesDisabled) {
  NorFlash flash(BASE, BLOCK);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  flash.Faults().CutPowerAfter(0, FlashPowerCut::BetweenCalls);
  const std::uint8_t zero = 0;
  EXPECT_EQ(flash.Program(BASE, 1, &zero), EFI_DEVICE_ERROR);

  flash.RestorePower();

  EXPECT_FALSE(flash.PowerIsOff());
  EXPECT_FALSE(flash.WritesEnabled());
  EXPECT_EQ(flash.Program(BASE, 1, &zero), EFI_WRITE_PROTECTED);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  EXPECT_EQ(flash.Program(BASE, 1, &zero), EFI_SUCCESS) << "the cut that fired is spent";
}

// The loop a power-loss test runs: count a clean run's changes, then cut at each in turn.
TEST(FlashPowerCutTest, CleanRunCountersNameEveryCutPoint) {
  NorFlash clean = WorkloadPart();
  RunWorkload(clean);
  // Three programs and one erase give 4. The total comes from a run without faults because failed
  // calls are counted too.
  std::uint64_t changes = clean.Counters().writes + clean.Counters().erases;
  ASSERT_EQ(changes, 4u);

  // Cut k tears change k + 1, so 0 to 3 each hit a change. At 4 there is no fifth change to tear
  // and the power stays on.
  for (std::uint64_t cut = 0; cut <= changes; ++cut) {
    SCOPED_TRACE(cut);
    NorFlash flash = WorkloadPart();
    flash.Faults().CutPowerAfter(cut, FlashPowerCut::TearNextCall);
    RunWorkload(flash);
    EXPECT_EQ(flash.PowerIsOff(), cut < changes);
  }
}

}  // namespace
}  // namespace host
