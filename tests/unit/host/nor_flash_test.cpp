/*
 * Checks the flash model on its own: erases that widen to whole blocks, programs that can only
 * clear bits, the write gate, range checks, counters, the call trace and the image file. Most
 * tests prepare the array directly through Bytes(), open the gate with EnableWrites, make a call
 * and then compare bytes and bookkeeping. The file tests add a temporary directory and follow an
 * image from load through change to save and reload.
 */
#include "host/nor_flash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace host {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::uint64_t BASE = 0xFF800000;
constexpr std::uint64_t BLOCK = NorFlash::BLOCK_SIZE;
constexpr std::uint64_t PART_SIZE = 4 * BLOCK;

// A part whose every byte is programmed to 0x00, so whatever an erase touches stands out.
NorFlash ProgrammedPart() {
  NorFlash flash(BASE, PART_SIZE);
  // Writing through Bytes() goes around the write gate and does not mark the part dirty, which the
  // gating test relies on.
  std::fill(flash.Bytes().begin(), flash.Bytes().end(), std::uint8_t{0x00});
  return flash;
}

// Offsets whose byte reads 0xFF, as [first, end) runs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ErasedRuns(const NorFlash& flash) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  auto bytes = flash.Bytes();
  for (std::uint64_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) {
      continue;
    }
    // The byte directly follows the last run, so that run grows. Two neighbouring erased blocks
    // therefore come out as one run from 0 to 2 * BLOCK, and a gap starts a new one.
    if (!runs.empty() && runs.back().second == i) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

struct EraseCase {
  // Becomes part of the test name, which allows only letters, digits and underscores and must be
  // unique within the suite.
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  // Expected erased range as offsets with the end excluded; both fields are ignored when blocks is
  // 0.
  std::uint64_t erased_first;
  std::uint64_t erased_end;
  std::uint64_t blocks;
};

class NorFlashEraseTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(NorFlashEraseTest, ErasesEveryBlockTheRangeTouches) {
  const EraseCase& c = GetParam();
  NorFlash flash = ProgrammedPart();
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);

  ASSERT_EQ(flash.Erase(BASE + c.offset, c.size), EFI_SUCCESS);

  // An erase of size zero succeeds without touching a block, so there is no run to compare, not
  // even an empty one.
  if (c.blocks == 0) {
    EXPECT_TRUE(ErasedRuns(flash).empty());
  } else {
    EXPECT_THAT(ErasedRuns(flash), ElementsAre(std::pair{c.erased_first, c.erased_end}));
  }
  EXPECT_EQ(flash.Counters().blocks_erased, c.blocks);
}

// The start rounds down and the end rounds up to a block boundary. Offset 0x800 with two blocks
// ends in the middle of the third, so all three go, and two bytes starting at BLOCK - 1 cost two
// whole blocks.
INSTANTIATE_TEST_SUITE_P(Ranges, NorFlashEraseTest,
                         ::testing::Values(EraseCase{"WholeBlock", BLOCK, BLOCK, BLOCK, 2 * BLOCK, 1},
                                           EraseCase{"OneByteInsideBlock", BLOCK + 0x10, 1, BLOCK, 2 * BLOCK, 1},
                                           EraseCase{"ThirtyTwoBytesAtBlockPlus0x10", 0x10, 0x20, 0, BLOCK, 1},
                                           EraseCase{"LastByteOfBlock", BLOCK - 1, 1, 0, BLOCK, 1},
                                           EraseCase{"StraddlesBlockBoundary", BLOCK - 1, 2, 0, 2 * BLOCK, 2},
                                           EraseCase{"UnalignedAcrossThreeBlocks", 0x800, 2 * BLOCK, 0, 3 * BLOCK, 3},
                                           EraseCase{"WholePart", 0, PART_SIZE, 0, PART_SIZE, 4},
                                           EraseCase{"SizeZero", BLOCK, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<EraseCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(NorFlashEraseTest, LastPartialBlockOfAnOddSizedPartErasesToItsEnd) {
  // The second block exists only for its first 0x100 bytes. Rounding the end up to a full block
  // would run past the array, so the erase has to stop at the end of the part.
  NorFlash flash(BASE, BLOCK + 0x100);
  std::fill(flash.Bytes().begin(), flash.Bytes().end(), std::uint8_t{0x00});
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);

  ASSERT_EQ(flash.Erase(BASE + BLOCK + 0x10, 1), EFI_SUCCESS);

  EXPECT_THAT(ErasedRuns(flash), ElementsAre(std::pair{BLOCK, BLOCK + 0x100}));
}

// The result is the old byte AND the new one, and a fault is recorded when the new byte has a 1
// where the old one has a 0. For 0x0F and 0xF0 no bit is shared, so the byte ends as 0x00 with a
// fault. The call still returns success, so only the fault record reveals the problem.
TEST(NorFlashProgramTest, ProgramAndsIntoOldBytesAndRecordsSetBitAttempts) {
  struct Case {
    std::uint8_t old_byte;
    std::uint8_t new_byte;
    std::uint8_t result;
    bool fault;
  };
  const Case cases[] = {
      {0xFF, 0x5A, 0x5A, false},                             // erased byte takes any value
      {0xF0, 0x30, 0x30, false},                             // clearing bits only
      {0x0F, 0xF0, 0x00, true},                              // asks 0 -> 1 on the high nibble
      {0x00, 0x01, 0x00, true},  {0xA5, 0xA5, 0xA5, false},  // same value again is no fault
  };
  for (const Case& c : cases) {
    // The unary plus turns the byte into an int, so the trace shows a number instead of a
    // character.
    SCOPED_TRACE(::testing::Message() << std::hex << "old " << +c.old_byte << " new " << +c.new_byte);
    NorFlash flash(BASE, BLOCK);
    flash.Bytes()[7] = c.old_byte;
    ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);

    EXPECT_EQ(flash.Program(BASE + 7, 1, &c.new_byte), EFI_SUCCESS);

    EXPECT_EQ(flash.Bytes()[7], c.result);
    EXPECT_EQ(flash.SetBitFaults().count, c.fault ? 1u : 0u);
    if (c.fault) {
      EXPECT_EQ(flash.SetBitFaults().first_address, BASE + 7);
    }
  }
}

TEST(NorFlashProgramTest, SetBitFaultsCountBytesAndKeepTheFirstAddress) {
  NorFlash flash(BASE, BLOCK);
  std::fill(flash.Bytes().begin(), flash.Bytes().begin() + 0x40, std::uint8_t{0x00});
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  // Over zeroed bytes only 0xFF and 0x01 ask for a bit to be set, so this program adds two faults,
  // not four.
  const std::uint8_t ones[4] = {0xFF, 0x00, 0x01, 0x00};

  ASSERT_EQ(flash.Program(BASE + 0x20, 4, ones), EFI_SUCCESS);
  ASSERT_EQ(flash.Program(BASE + 0x10, 1, ones), EFI_SUCCESS);

  // The one-byte program brings the count to 3. The address kept is the first in time, not the
  // lowest, so the later fault at 0x10 does not replace 0x20.
  EXPECT_EQ(flash.SetBitFaults(), (NorFlashSetBitFaults{3, BASE + 0x20}));
  flash.ResetSetBitFaults();
  EXPECT_EQ(flash.SetBitFaults(), NorFlashSetBitFaults{});
}

// Both the initial state and the state after DisableWrites must refuse changes, and a refused call
// leaves the bytes and the dirty flag alone.
TEST(NorFlashGatingTest, ProgramsAndErasesNeedTheWriteEnable) {
  NorFlash flash = ProgrammedPart();
  std::vector<std::uint8_t> before(flash.Bytes().begin(), flash.Bytes().end());
  const std::uint8_t data[2] = {0x00, 0x00};

  EXPECT_EQ(flash.Program(BASE, 2, data), EFI_WRITE_PROTECTED);
  EXPECT_EQ(flash.Erase(BASE, BLOCK), EFI_WRITE_PROTECTED);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  ASSERT_EQ(flash.DisableWrites(), EFI_SUCCESS);
  EXPECT_FALSE(flash.WritesEnabled());
  EXPECT_EQ(flash.Erase(BASE, BLOCK), EFI_WRITE_PROTECTED);

  EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.Bytes().begin()));
  EXPECT_FALSE(flash.Dirty());

  // Differs from the expected 0x00, so the check below shows that the read stored a byte.
  std::uint8_t out = 0xAA;
  EXPECT_EQ(flash.Read(BASE, 1, &out), EFI_SUCCESS) << "reads need no enable";
  EXPECT_EQ(out, 0x00);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  EXPECT_TRUE(flash.WritesEnabled());
  EXPECT_EQ(flash.Erase(BASE, BLOCK), EFI_SUCCESS);
}

TEST(NorFlashRangeTest, CallsOutsideThePartFailAndChangeNothing) {
  struct Case {
    std::uint64_t address;
    std::uint64_t size;
    bool inside;
  };
  // BASE + 1 plus UINT64_MAX wraps round to BASE, which a plain check of the end against the
  // part's limit would accept. An empty range is still inside when it starts exactly at the end,
  // but one byte there is not.
  const Case cases[] = {
      {BASE, PART_SIZE, true},          {BASE + PART_SIZE, 0, true},  // empty range at the very end
      {BASE + PART_SIZE - 1, 1, true},  {BASE - 1, 1, false},
      {BASE + PART_SIZE - 1, 2, false}, {BASE + PART_SIZE, 1, false},
      {BASE + 1, UINT64_MAX, false},  // end would wrap
      {UINT64_MAX, 2, false},           {0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address << " + " << c.size);
    NorFlash flash = ProgrammedPart();
    ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
    // Calls outside the part get a small buffer whatever size they claim, since UINT64_MAX bytes
    // could not be allocated. They must be refused before the buffer is used.
    std::vector<std::uint8_t> buffer(c.inside ? c.size : 16, 0x00);
    EFI_STATUS expected = c.inside ? EFI_SUCCESS : EFI_INVALID_PARAMETER;

    EXPECT_EQ(flash.Contains(c.address, c.size), c.inside);
    EXPECT_EQ(flash.Read(c.address, c.size, buffer.data()), expected);
    EXPECT_EQ(flash.Program(c.address, c.size, buffer.data()), expected);
    if (!c.inside) {
      EXPECT_EQ(flash.Erase(c.address, c.size), expected);
      EXPECT_TRUE(ErasedRuns(flash).empty());
      // Bytes are counted only when moved, so refused calls add nothing here.
      EXPECT_EQ(flash.Counters().bytes_read + flash.Counters().bytes_programmed, 0u);
    }
  }
}

TEST(NorFlashRangeTest, MissingBufferIsRefused) {
  NorFlash flash(BASE, BLOCK);
  // With the gate open, the refusal of the program below can come only from the missing buffer.
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  EXPECT_EQ(flash.Read(BASE, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(flash.Program(BASE, 1, nullptr), EFI_INVALID_PARAMETER);
  // With no bytes to copy, the buffer is not needed and null is accepted.
  EXPECT_EQ(flash.Read(BASE, 0, nullptr), EFI_SUCCESS);
}

TEST(NorFlashCountersTest, CountCallsAndTheWorkDone) {
  NorFlash flash(BASE, PART_SIZE);
  std::uint8_t buffer[0x10] = {};

  EXPECT_EQ(flash.Program(BASE, 4, buffer), EFI_WRITE_PROTECTED);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  ASSERT_EQ(flash.Program(BASE + 0x100, 0x10, buffer), EFI_SUCCESS);
  // These two bytes lie on either side of a block boundary, which is why blocks_erased is 2 after
  // a single erase.
  ASSERT_EQ(flash.Erase(BASE + 0x0FFF, 2), EFI_SUCCESS);
  ASSERT_EQ(flash.Read(BASE, 8, buffer), EFI_SUCCESS);
  ASSERT_EQ(flash.Read(BASE, 3, buffer), EFI_SUCCESS);
  EXPECT_EQ(flash.Read(BASE + PART_SIZE, 1, buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ(flash.DisableWrites(), EFI_SUCCESS);

  NorFlashCounters expected;
  // Call counts include refused calls: the read past the end is the third and the protected
  // program is one of the two writes. The byte counts hold only completed work, so 8 + 3 gives 11
  // and the refused 4 bytes are missing from 0x10.
  expected.reads = 3;
  expected.writes = 2;
  expected.erases = 1;
  expected.enables = 1;
  expected.disables = 1;
  expected.bytes_read = 11;
  expected.bytes_programmed = 0x10;
  expected.blocks_erased = 2;
  EXPECT_EQ(flash.Counters(), expected);

  flash.ResetCounters();
  EXPECT_EQ(flash.Counters(), NorFlashCounters{});
}

// Refused calls are listed too, with the status they returned, and the enable and disable entries
// carry address and size 0.
TEST(NorFlashTraceTest, ListsEveryCallWithItsOutcome) {
  NorFlash flash(BASE, PART_SIZE);
  std::vector<FlashTraceEntry> seen;
  // The callback holds a reference to seen, so seen has to exist for as long as calls are made on
  // the part.
  flash.SetTraceCallback([&](const FlashTraceEntry& entry) { seen.push_back(entry); });
  flash.EnableTrace(true);
  std::uint8_t byte = 0;

  flash.Erase(BASE, BLOCK);
  flash.EnableWrites();
  flash.Program(BASE + 5, 1, &byte);
  flash.Read(BASE + 5, 1, &byte);
  flash.DisableWrites();

  EXPECT_THAT(flash.Trace(), ElementsAre(FlashTraceEntry{{FlashOpKind::Erase, BASE, BLOCK}, EFI_WRITE_PROTECTED},
                                         FlashTraceEntry{{FlashOpKind::WriteEnable, 0, 0}, EFI_SUCCESS},
                                         FlashTraceEntry{{FlashOpKind::Program, BASE + 5, 1}, EFI_SUCCESS},
                                         FlashTraceEntry{{FlashOpKind::Read, BASE + 5, 1}, EFI_SUCCESS},
                                         FlashTraceEntry{{FlashOpKind::WriteDisable, 0, 0}, EFI_SUCCESS}));
  EXPECT_EQ(seen, flash.Trace());

  flash.ClearTrace();
  flash.EnableTrace(false);
  // The sixth call since the callback was set: it reaches seen, while the list stays empty because
  // tracing is off.
  flash.Read(BASE, 1, &byte);
  EXPECT_TRUE(flash.Trace().empty());
  EXPECT_EQ(seen.size(), 6u) << "the callback runs whether or not the list is kept";
}

// The flag follows the content, not the calls. Erasing a block that is already 0xFF and
// programming 0xFF into it both succeed and leave the part unchanged.
TEST(NorFlashDirtyTest, SetOnlyWhenAByteChanges) {
  NorFlash flash(BASE, PART_SIZE);
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  const std::uint8_t erased = 0xFF;
  const std::uint8_t zero = 0x00;

  ASSERT_EQ(flash.Erase(BASE, BLOCK), EFI_SUCCESS);
  ASSERT_EQ(flash.Program(BASE, 1, &erased), EFI_SUCCESS);
  EXPECT_FALSE(flash.Dirty());
  ASSERT_EQ(flash.Program(BASE, 1, &zero), EFI_SUCCESS);
  EXPECT_TRUE(flash.Dirty());
}

// Gives each test its own directory, removed with everything in it afterwards.
class NorFlashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps tests of this fixture apart when they run at the same time
    // in separate processes.
    dir_ = std::filesystem::temp_directory_path() /
           ("nor_flash_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the whole file as bytes; a file that can't be opened gives an empty vector.
  std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
};

TEST_F(NorFlashFileTest, LoadChangeSaveRoundTrip) {
  std::filesystem::path image = dir_ / "flash.bin";
  std::vector<std::uint8_t> original(2 * BLOCK);
  for (std::size_t i = 0; i < original.size(); ++i) {
    // The value wraps at 256, and neighbouring bytes always differ, so a shifted load would show.
    // Offset 0x10 holds 16 * 7 = 0x70, the first byte probed below.
    original[i] = static_cast<std::uint8_t>(i * 7);
  }
  {
    // The inner scope closes the stream, so the data is written out before FromFile opens the
    // image.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  }

  std::optional<NorFlash> flash = NorFlash::FromFile(image, BASE);
  ASSERT_TRUE(flash.has_value());
  EXPECT_EQ(flash->Size(), original.size());
  EXPECT_EQ(flash->BackingFile(), image);
  std::uint8_t probe[4];
  ASSERT_EQ(flash->Read(BASE + 0x10, 4, probe), EFI_SUCCESS);
  EXPECT_THAT(probe, ElementsAre(0x70, 0x77, 0x7E, 0x85));
  EXPECT_FALSE(flash->Dirty());

  ASSERT_EQ(flash->EnableWrites(), EFI_SUCCESS);
  // One byte is enough to erase the whole second block, which must be 0xFF in the saved file.
  ASSERT_EQ(flash->Erase(BASE + BLOCK, 1), EFI_SUCCESS);
  const std::uint8_t zero = 0;
  ASSERT_EQ(flash->Program(BASE + 3, 1, &zero), EFI_SUCCESS);
  // Changes live in memory until Save, which also clears the dirty flag once it has succeeded.
  EXPECT_EQ(ReadFile(image), original) << "nothing reaches the file before Save";
  ASSERT_TRUE(flash->Save());
  EXPECT_FALSE(flash->Dirty());

  std::vector<std::uint8_t> saved = ReadFile(image);
  ASSERT_EQ(saved.size(), original.size());
  EXPECT_EQ(saved[3], 0);
  EXPECT_TRUE(std::equal(saved.begin() + 4, saved.begin() + BLOCK, original.begin() + 4));
  EXPECT_THAT(std::vector<std::uint8_t>(saved.begin() + BLOCK, saved.end()), Each(0xFF));
  // No temporary file may remain beside the image after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "flash.bin.tmp"));

  std::optional<NorFlash> reloaded = NorFlash::FromFile(image, BASE);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), reloaded->Bytes().begin()));
}

// A part built in memory has no backing file, so Save fails, but SaveTo can still write it to a
// named path. SaveTo does not create missing parent directories; it fails instead.
TEST_F(NorFlashFileTest, MissingFileAndUnbackedSaveFail) {
  EXPECT_FALSE(NorFlash::FromFile(dir_ / "absent.bin", BASE).has_value());
  NorFlash flash(BASE, BLOCK);
  EXPECT_FALSE(flash.Save());
  EXPECT_FALSE(flash.SaveTo(dir_ / "no" / "such" / "dir.bin"));
  ASSERT_TRUE(flash.SaveTo(dir_ / "copy.bin"));
  EXPECT_THAT(ReadFile(dir_ / "copy.bin"), Each(0xFF));
}

}  // namespace
}  // namespace host
