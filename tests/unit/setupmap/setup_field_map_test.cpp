// The five tables as the protocol hands them out, checked against the shape their
// consumers rely on.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_smm.h"
#include "setupmap/setup_field_map_protocol.h"

namespace {

// Owns its name as a string, so it stays valid after the table copy it was read from is gone.
struct Row {
  std::string Name;
  UINT64 Offset;
  UINT64 Size;
};

// The length is bounded by the cell, so a name without a NUL gives a string as long as the whole
// cell instead of reading into the next field.
std::string RowName(const SetupFieldMapRow& row) { return std::string(row.Name, strnlen(row.Name, sizeof row.Name)); }

// Boots the driver afresh for each test and takes the protocol from the recorded install, so the
// tests reach the tables the way a consumer would. The ASSERTs in SetUp keep a test body from
// running with a null protocol_.
class SetupFieldMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(smm_.Boot(), EFI_SUCCESS);
    protocol_ = smm_.Protocol();
    ASSERT_NE(protocol_, nullptr);
  }

  // Returns a copy of the table. An unknown index also yields EFI_SUCCESS but writes nothing, so
  // the status alone is not enough: rows starts as null and is tested afterwards. The checks are
  // EXPECT and ADD_FAILURE because ASSERT cannot be used in a function that returns a value.
  std::vector<SetupFieldMapRow> Table(UINT8 index) const {
    UINT16 count = 0;
    const SetupFieldMapRow* rows = nullptr;
    EXPECT_EQ(protocol_->GetSetupFieldMap(index, &count, &rows), EFI_SUCCESS);
    if (rows == nullptr) {
      ADD_FAILURE() << "no table at index " << int{index};
      return {};
    }
    return {rows, rows + count};
  }

  // The row of that name, or a row of size 0 when there is none.
  Row Find(UINT8 index, const std::string& name) const {
    for (const SetupFieldMapRow& row : Table(index)) {
      if (RowName(row) == name) return {name, row.Offset, row.Size};
    }
    return {name, 0, 0};
  }

  FakeSmm smm_;
  const SetupFieldMapProtocol* protocol_ = nullptr;
};

// The figures for one table, which have to agree with each other. For table 2, 51 rows of one byte
// and 2 of two bytes give 53 rows and 51 + 4 = 55 bytes, the structure size. A changed row
// therefore usually means changing several members.
struct Shape {
  UINT8 Index;
  UINT16 Rows;
  UINT64 StructureSize;
  std::array<size_t, 4> RowsOfSize;  // sizes 1, 2, 4, 8
  std::array<Row, 3> First;
  Row Last;
};

const Shape SHAPES[] = {
    {0,
     2438,
     3356,
     {1636, 760, 34, 8},
     {{{"Numlock", 0, 1}, {"FastBoot", 1, 1}, {"FbSata", 2, 1}}},
     {"PcieX16_3Switch", 3355, 1}},
    {1,
     746,
     962,
     {582, 138, 26, 0},
     {{{"CpuSetupRevision", 0, 1}, {"Revision", 1, 1}, {"CpuRatio", 2, 1}}},
     {"Reserved6[61]", 961, 1}},
    {2,
     53,
     55,
     {51, 2, 0, 0},
     {{{"MeSetupRevision", 0, 1}, {"Revision", 1, 1}, {"MeFirmwareInfo", 2, 1}}},
     {"CseDataResilience", 54, 1}},
    {3,
     1279,
     1434,
     {1188, 67, 20, 4},
     {{{"SaSetupRevision", 0, 1}, {"Revision", 1, 1}, {"BdatEnable", 2, 1}}},
     {"Reserved[255]", 1433, 1}},
    {4,
     1734,
     2049,
     {1467, 243, 24, 0},
     {{{"PchSetupRevision", 0, 1}, {"Revision", 1, 1}, {"ExternalDma", 2, 1}}},
     {"PchHdAudioFeatureV2[9]", 2048, 1}},
};

void ExpectRow(const SetupFieldMapRow& actual, const Row& expected) {
  EXPECT_EQ(RowName(actual), expected.Name);
  EXPECT_EQ(actual.Offset, expected.Offset) << expected.Name;
  EXPECT_EQ(actual.Size, expected.Size) << expected.Name;
}

// Maps a size to its place in Shape::RowsOfSize. Slot 4 collects every other size, so a bad row is
// counted and reported rather than indexing out of range.
size_t SizeSlot(UINT64 size) {
  switch (size) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    default:
      return 4;
  }
}

TEST_F(SetupFieldMap, EachTableHasItsCountsSizeHistogramFirstAndLastRows) {
  size_t allRows = 0;
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE("table " + std::to_string(shape.Index));
    std::vector<SetupFieldMapRow> rows = Table(shape.Index);
    // Must be an ASSERT: the code below indexes the first rows and calls back(), which need a
    // table of the expected length.
    ASSERT_EQ(rows.size(), shape.Rows);
    allRows += rows.size();

    // One slot more than RowsOfSize, for the sizes that should not occur.
    std::array<size_t, 5> bySize{};
    for (const SetupFieldMapRow& row : rows) ++bySize[SizeSlot(row.Size)];
    EXPECT_EQ(bySize[4], 0U) << "a row whose size is not 1, 2, 4 or 8";
    EXPECT_EQ((std::array<size_t, 4>{bySize[0], bySize[1], bySize[2], bySize[3]}), shape.RowsOfSize);

    for (size_t i = 0; i < shape.First.size(); ++i) ExpectRow(rows[i], shape.First[i]);
    ExpectRow(rows.back(), shape.Last);
    // The last row must end at the structure's last byte, for example 3355 + 1 = 3356 in table 0.
    EXPECT_EQ(rows.back().Offset + rows.back().Size, shape.StructureSize);
  }
  EXPECT_EQ(allRows, 6250U);
}

// Row i+1 starts where row i ends, from offset 0: the structures are byte-packed, so a
// gap or an overlap means the map no longer describes the variable's bytes.
TEST_F(SetupFieldMap, RowsAreContiguousFromOffsetZero) {
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE("table " + std::to_string(shape.Index));
    UINT64 next = 0;
    for (const SetupFieldMapRow& row : Table(shape.Index)) {
      ASSERT_EQ(row.Offset, next) << RowName(row);
      next = row.Offset + row.Size;
    }
  }
}

// Consumers compare names as C strings and may copy the whole 48-byte cell.
TEST_F(SetupFieldMap, NamesAreUniqueNulPaddedAndOfTheAllowedCharacters) {
  size_t longest = 0;
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE("table " + std::to_string(shape.Index));
    // Created anew for each table, because names need to be unique only within one: "Revision"
    // appears in several tables.
    std::set<std::string> seen;
    for (const SetupFieldMapRow& row : Table(shape.Index)) {
      std::string name = RowName(row);
      // RowName returns the full cell length when it finds no NUL, so a strictly smaller length
      // proves the terminator is there.
      ASSERT_LT(name.size(), sizeof row.Name) << "name not terminated";
      // Starts at the terminator itself and runs to the end of the cell, so stray bytes after the
      // NUL are caught.
      for (size_t i = name.size(); i < sizeof row.Name; ++i) {
        ASSERT_EQ(row.Name[i], '\0') << name << ": padding byte " << i;
      }
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_[]"),
                std::string::npos)
          << name;
      EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
      longest = std::max(longest, name.size());
    }
  }
  // Pins the longest name, which leaves two NUL bytes in a 48-byte cell.
  EXPECT_EQ(longest, 46U);
}

// An array's elements follow each other, named base[0], base[1], ..., each one element
// size further on; nothing else comes between them, and no name carries two indices.
TEST_F(SetupFieldMap, ArrayElementsAreConsecutiveRowsOfOneArray) {
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE("table " + std::to_string(shape.Index));
    std::vector<SetupFieldMapRow> rows = Table(shape.Index);
    std::string previousBase;
    unsigned long expectedIndex = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string name = RowName(rows[i]);
      size_t open = name.find('[');
      if (open == std::string::npos) {
        EXPECT_EQ(name.find(']'), std::string::npos) << name;
        // Forgetting the base makes a plain row end the array. In the order a[0], b, a[1] the last
        // row counts as a new array and fails for not starting at 0.
        previousBase.clear();
        continue;
      }
      ASSERT_EQ(name.back(), ']') << name;
      std::string base = name.substr(0, open);
      // Drops the opening and closing brackets: "VmdPort[30]" has 11 characters with the bracket
      // at 7, so 11 - 7 - 2 = 2 digits are taken.
      std::string digits = name.substr(open + 1, name.size() - open - 2);
      ASSERT_FALSE(digits.empty()) << name;
      // Also rejects a second index, since "a[1][2]" would leave "1][2" here, and keeps std::stoul
      // from throwing on text that is not a number.
      ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
      // Forbids leading zeros, so each index has one spelling and lookups by built names such as
      // base[7] can find it.
      ASSERT_TRUE(digits == "0" || digits[0] != '0') << name;
      unsigned long index = std::stoul(digits);
      if (base != previousBase) {
        EXPECT_EQ(index, 0U) << name << " starts an array";
      } else {
        EXPECT_EQ(index, expectedIndex) << name;
        EXPECT_EQ(rows[i].Size, rows[i - 1].Size) << name;
        EXPECT_EQ(rows[i].Offset, rows[i - 1].Offset + rows[i - 1].Size) << name;
      }
      previousBase = base;
      expectedIndex = index + 1;
    }
  }
}

// A row that must exist in the table at Index with exactly this name, offset and size.
struct NamedRow {
  UINT8 Index;
  Row Expected;
};

// Rows other code relies on by name: the facts the tables are known by, and the fields
// the setup overrides of the variable driver address by offset.
const NamedRow NAMED_ROWS[] = {
    {0, {"Numlock", 0, 1}},
    {0, {"SaveSetupProfileName[0]", 46, 2}},
    {0, {"SaveSetupProfileName[13]", 72, 2}},
    {0, {"AcpiDebugAddress", 85, 4}},
    {0, {"CsmSupport", 0xCAA, 1}},
    {0, {"Mt86ReportIndex", 0xCB5, 1}},
    {0, {"Mt86ReportTotalCount", 0xCB6, 1}},
    {0, {"M2_1Switch", 0xCB7, 1}},
    {0, {"M2_2Switch", 0xCB8, 1}},
    {0, {"M2_3Switch", 0xCB9, 1}},
    {0, {"M2_4Switch", 0xCBA, 1}},
    {0, {"CpuPcieWidth", 0xCBC, 1}},
    {0, {"PcieX16_3Switch", 0xD1B, 1}},
    {1, {"PowerLimit1", 24, 4}},
    {3, {"MemoryVoltage", 4, 2}},
    {3, {"BclkFrequency", 69, 4}},
    {3, {"VmdEnable", 0xFA, 1}},
    {3, {"VmdPcieStorageMapping", 0x3E9, 1}},
    {4, {"RootPortDid", 3, 2}},
};

TEST_F(SetupFieldMap, NamedRowsLieWhereTheirUsersExpectThem) {
  for (const NamedRow& named : NAMED_ROWS) {
    SCOPED_TRACE("table " + std::to_string(named.Index) + " " + named.Expected.Name);
    // A missing name comes back with size 0, which no expected row has, so it fails the size check
    // even where the expected offset is 0.
    Row found = Find(named.Index, named.Expected.Name);
    EXPECT_EQ(found.Offset, named.Expected.Offset);
    EXPECT_EQ(found.Size, named.Expected.Size);
  }
}

// Describes a whole array by its first offset and element size. Element i is expected at
// FirstOffset + i * ElementSize, so SaveSetupProfileName[13] lies at 46 + 13 * 2 = 72.
struct NamedArray {
  UINT8 Index;
  const char* Base;
  unsigned Count;
  UINT64 FirstOffset;
  UINT64 ElementSize;
};

const NamedArray NAMED_ARRAYS[] = {
    {0, "SaveSetupProfileName", 14, 46, 2}, {1, "StateRatio", 40, 130, 1},    {3, "VmdPort", 31, 0xFB, 1},
    {3, "VmdPortDev", 31, 0x11A, 1},        {3, "VmdPortFunc", 31, 0x139, 1},
};

TEST_F(SetupFieldMap, NamedArraysHaveEveryElementAndNoMore) {
  for (const NamedArray& array : NAMED_ARRAYS) {
    SCOPED_TRACE(array.Base);
    for (unsigned i = 0; i < array.Count; ++i) {
      Row found = Find(array.Index, std::string(array.Base) + "[" + std::to_string(i) + "]");
      EXPECT_EQ(found.Offset, array.FirstOffset + i * array.ElementSize) << i;
      EXPECT_EQ(found.Size, array.ElementSize) << i;
    }
    // The name one past the end must not exist. Find reports that as size 0, which catches an
    // array that has grown.
    EXPECT_EQ(Find(array.Index, std::string(array.Base) + "[" + std::to_string(array.Count) + "]").Size, 0U);
  }
}

TEST_F(SetupFieldMap, TheSmallTableAddsUpToItsStructure) {
  std::vector<SetupFieldMapRow> rows = Table(2);
  ASSERT_EQ(rows.size(), 53U);
  EXPECT_EQ(RowName(rows[0]), "MeSetupRevision");
  UINT64 total = 0;
  for (const SetupFieldMapRow& row : rows) total += row.Size;
  EXPECT_EQ(total, 55U);
}

// An unknown index is not an error, and the caller's presets survive it.
TEST_F(SetupFieldMap, AnIndexPastTheTablesSucceedsAndWritesNothing) {
  // Only its address matters: it is a non-null pointer that differs from any table, so an
  // overwritten rows pointer would show.
  const SetupFieldMapRow sentinel{};
  // 5 is the first index after the tables 0 to 4; 0x80 and 0xFF have the top bit set and would be
  // negative if the index were handled as a signed byte.
  for (unsigned index : {5U, 6U, 0x80U, 0xFFU}) {
    SCOPED_TRACE(index);
    UINT16 count = 0xBEEF;
    const SetupFieldMapRow* rows = &sentinel;
    EXPECT_EQ(protocol_->GetSetupFieldMap(static_cast<UINT8>(index), &count, &rows), EFI_SUCCESS);
    EXPECT_EQ(count, 0xBEEF);
    EXPECT_EQ(rows, &sentinel);
  }
}

}  // namespace
