/*
 * Checks how CheckHardwareErrorRecord judges a name together with its GUID. The parameterised
 * cases hold the GUID fixed and vary the name, a second test holds a good name fixed and varies
 * the GUID, and the last compares the GUID constant with literal bytes.
 */
#include "varstore/services/hardware_error_record.h"

#include <gtest/gtest.h>

#include <ostream>

#include "exact_name.h"
#include "platform/guids.h"

namespace {

// Holds no GUID, since the test that reads it supplies the same one for each case.
struct HwErrCase {
  std::u16string_view Name;
  EFI_STATUS Expected;
};

void PrintTo(const HwErrCase& c, std::ostream* os) {
  *os << NarrowName(c.Name) << (c.Expected == EFI_SUCCESS ? " accepted" : " refused");
}

class HardwareErrorRecordTest : public ::testing::TestWithParam<HwErrCase> {};

TEST_P(HardwareErrorRecordTest, JudgesTheNameUnderTheHardwareErrorGuid) {
  const HwErrCase& c = GetParam();
  const auto name = ExactName(c.Name);
  EXPECT_EQ(CheckHardwareErrorRecord(name.data(), &EFI_HARDWARE_ERROR_VARIABLE_GUID), c.Expected)
      << NarrowName(c.Name);
}

// An accepted name is the eight-unit prefix HwErrRec plus four hex digits of either case, twelve
// units in all. HwErrReC0001 and XwErrRec0001 change the last and first prefix letters, so
// comparing only part of the prefix would show.
INSTANTIATE_TEST_SUITE_P(
    Names, HardwareErrorRecordTest,
    ::testing::Values(
        HwErrCase{u"HwErrRec0001", EFI_SUCCESS}, HwErrCase{u"HwErrRecFFff", EFI_SUCCESS},
        HwErrCase{u"HwErrRec0000", EFI_SUCCESS}, HwErrCase{u"HwErrRec9aF0", EFI_SUCCESS},
        HwErrCase{u"HwErrRec001", EFI_INVALID_PARAMETER},    // 11 characters
        HwErrCase{u"HwErrRec00001", EFI_INVALID_PARAMETER},  // 13 characters
        HwErrCase{u"HwErrRec", EFI_INVALID_PARAMETER}, HwErrCase{u"", EFI_INVALID_PARAMETER},
        HwErrCase{u"hwerrrec0001", EFI_INVALID_PARAMETER}, HwErrCase{u"HwErrReC0001", EFI_INVALID_PARAMETER},
        HwErrCase{u"XwErrRec0001", EFI_INVALID_PARAMETER}, HwErrCase{u"HwErrRec00G1", EFI_INVALID_PARAMETER},
        HwErrCase{u"HwErrRec000g", EFI_INVALID_PARAMETER}, HwErrCase{u"HwErrRec/000", EFI_INVALID_PARAMETER},
        HwErrCase{u"HwErrRec:000", EFI_INVALID_PARAMETER}, HwErrCase{u"HwErrRec 001", EFI_INVALID_PARAMETER}));

// The name is one the cases above accept, so the first three refusals come from the GUID alone;
// the fourth keeps the right GUID and drops the name.
TEST(HardwareErrorRecord, OnlyTheHardwareErrorGuidCarriesRecords) {
  const auto name = ExactName(u"HwErrRec0001");
  EXPECT_EQ(CheckHardwareErrorRecord(name.data(), &EFI_GLOBAL_VARIABLE_GUID), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CheckHardwareErrorRecord(name.data(), &NVRAM_DEFAULTS_GUID), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CheckHardwareErrorRecord(name.data(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CheckHardwareErrorRecord(nullptr, &EFI_HARDWARE_ERROR_VARIABLE_GUID), EFI_INVALID_PARAMETER);
}

// The other tests pass the constant itself, so a wrong value in it could go unnoticed there. The
// array follows memory order, in which a GUID's leading integer fields are little-endian.
TEST(HardwareErrorRecord, GuidHasItsStandardBytes) {
  const UINT8 expected[16] = {0xDD, 0x6B, 0x4E, 0x41, 0x7B, 0xE4, 0xCC, 0x47,
                              0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16};
  EXPECT_TRUE(GuidEqualBytes(&EFI_HARDWARE_ERROR_VARIABLE_GUID, expected));
}

}  // namespace
