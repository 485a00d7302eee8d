/*
 * Exercises the checks that match a variable name and attribute mask against the driver's rule
 * tables, where a result of true means refused. Global names go through
 * CheckGlobalVariableAttributes, which accepts both fixed names and numbered patterns such as
 * Boot0001, while the image-security names are put to CheckAttributeTable with their own table.
 * Loops try each fixed name against a set of masks, and parameterised cases cover pattern digits,
 * prefixes and lengths. Names reach the checks as ExactName buffers, so a scan past the terminator
 * leaves the heap block.
 */
#include "varstore/services/global_variable_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "exact_name.h"

namespace {

// The masks build on each other: 0x06 is boot-service (0x02) plus runtime (0x04) access, 0x01 for
// non-volatile makes 0x07, and 0x20 for time-based authenticated writes makes 0x27.
constexpr UINT32 BS_RT = 0x06;
constexpr UINT32 NV_BS_RT = 0x07;
constexpr UINT32 NV_BS_RT_AT = 0x27;

// Name is a view with a length, while the checks take a bare pointer, so it has to pass through
// ExactName before a call.
struct NameRule {
  std::u16string_view Name;
  UINT32 Attributes;
};

// Every listed global name with the one mask it accepts, written out independently of the
// driver's table so a typo or a swapped mask on either side shows.
constexpr NameRule GLOBAL_NAMES[] = {
    {u"LangCodes", BS_RT},
    {u"Lang", NV_BS_RT},
    {u"Timeout", NV_BS_RT},
    {u"PlatformLangCodes", BS_RT},
    {u"PlatformLang", NV_BS_RT},
    {u"ConIn", NV_BS_RT},
    {u"ConOut", NV_BS_RT},
    {u"ErrOut", NV_BS_RT},
    {u"ConInDev", BS_RT},
    {u"ConOutDev", BS_RT},
    {u"ErrOutDev", BS_RT},
    {u"BootOrder", NV_BS_RT},
    {u"BootNext", NV_BS_RT},
    {u"BootCurrent", BS_RT},
    {u"BootOptionSupport", BS_RT},
    {u"DriverOrder", NV_BS_RT},
    {u"SysPrepOrder", NV_BS_RT},
    {u"HwErrRecSupport", NV_BS_RT},
    {u"OsIndicationsSupported", BS_RT},
    {u"OsIndications", NV_BS_RT},
    {u"SetupMode", BS_RT},
    {u"KEK", NV_BS_RT_AT},
    {u"PK", NV_BS_RT_AT},
    {u"SignatureSupport", BS_RT},
    {u"SecureBoot", BS_RT},
    {u"KEKDefault", BS_RT},
    {u"PKDefault", BS_RT},
    {u"dbDefault", BS_RT},
    {u"dbxDefault", BS_RT},
    {u"dbtDefault", BS_RT},
    {u"VendorKeys", BS_RT},
    {u"dbrDefault", BS_RT},
    {u"OsRecoveryOrder", NV_BS_RT_AT},
    {u"AuditMode", BS_RT},
    {u"DeployedMode", BS_RT},
};

// Masks a caller could plausibly send; for each listed name all but its own are refused.
constexpr UINT32 PROBE_MASKS[] = {0x00, 0x01, 0x02, 0x03, 0x06, 0x07, 0x0F, 0x17, 0x27, 0x26, 0x37};

// Counts rows up to the one whose Name is null, which is not counted itself. The table must be
// non-null and end in such a row, because nothing else stops the loop.
size_t RowCount(const AttributeRule* table) {
  size_t rows = 0;
  while (table[rows].Name != nullptr) ++rows;
  return rows;
}

// Hands back the driver's answer unchanged, so true is a refusal. The local buffer owns the units
// and stays alive until the call has returned.
bool Refused(std::u16string_view name, UINT32 attributes) {
  const auto exact = ExactName(name);
  return CheckGlobalVariableAttributes(exact.data(), attributes);
}

// The count catches a row that only the driver's table has, which the next test can't notice
// because it walks GLOBAL_NAMES alone.
TEST(GlobalVariableRules, TablesHaveTheirRowCountsAndEndInANullRow) {
  EXPECT_EQ(RowCount(GlobalVariableTable), std::size(GLOBAL_NAMES));
  EXPECT_EQ(RowCount(GlobalVariablePatterns), 5u);
  EXPECT_EQ(RowCount(ImageSecurityTable), 4u);
}

// Each name is tried with all of PROBE_MASKS and must be accepted once. For Lang, 0x07 gives false
// on both sides of the comparison and 0x06 gives true on both. A rule with a new mask needs that
// mask in PROBE_MASKS too, or its acceptance is never tried.
TEST(GlobalVariableRules, EachListedNameAcceptsExactlyItsOwnMask) {
  for (const NameRule& rule : GLOBAL_NAMES) {
    for (UINT32 mask : PROBE_MASKS) {
      // The mask prints in decimal here, so a failure with 0x27 reads as mask 39.
      EXPECT_EQ(Refused(rule.Name, mask), mask != rule.Attributes) << NarrowName(rule.Name) << " mask " << mask;
    }
  }
}

// BootOrde is the sharpest case: it has eight units like Boot0001, but its last four are not all
// hex digits, so neither the fixed name nor the Boot pattern may take it.
TEST(GlobalVariableRules, TableNamesCompareWholeAndCaseSensitive) {
  for (std::u16string_view name : {u"bootorder", u"BootOrde", u"BootOrderX", u"LANG", u"pk", u"KEK ", u""}) {
    for (UINT32 mask : PROBE_MASKS) EXPECT_TRUE(Refused(name, mask)) << NarrowName(name) << " mask " << mask;
  }
}

// With 0x07 the first row matches by name but not by mask, so the walk has to go on to the second
// row to accept. With 0x27 neither row fits and the null row ends the walk in a refusal.
TEST(GlobalVariableRules, AMatchingNameWithOtherAttributesDoesNotEndTheWalk) {
  const AttributeRule table[] = {{u"Twice", 0x06}, {u"Twice", 0x07}, {nullptr, 0}};
  const auto name = ExactName(u"Twice");
  EXPECT_FALSE(CheckAttributeTable(table, name.data(), 0x07));
  EXPECT_FALSE(CheckAttributeTable(table, name.data(), 0x06));
  EXPECT_TRUE(CheckAttributeTable(table, name.data(), 0x27));
}

TEST(GlobalVariableRules, NoNameOrNoTableIsRefused) {
  EXPECT_TRUE(CheckGlobalVariableAttributes(nullptr, NV_BS_RT));
  const auto name = ExactName(u"db");
  // The same name and mask are accepted with ImageSecurityTable, so this refusal comes from the
  // null table alone.
  EXPECT_TRUE(CheckAttributeTable(nullptr, name.data(), NV_BS_RT_AT));
}

// Shared by the pattern and image-security suites. The member Refused is the expected answer,
// apart from the free function of that name, which asks the driver.
struct RuleCase {
  std::u16string_view Name;
  UINT32 Attributes;
  bool Refused;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RuleCase; otherwise a failing parameter is printed as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << NarrowName(c.Name) << " 0x" << std::hex << c.Attributes << (c.Refused ? " refused" : " accepted");
}

class GlobalVariablePatternTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(GlobalVariablePatternTest, Decides) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(Refused(c.Name, c.Attributes), c.Refused) << NarrowName(c.Name) << " mask " << c.Attributes;
}

// Cases are numbered by position in test names, so one inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalVariablePatternTest,
    ::testing::Values(
        // Each pattern with its mask, and with a neighbouring one.
        RuleCase{u"Boot0001", NV_BS_RT, false}, RuleCase{u"Boot0001", 0x03, true}, RuleCase{u"Boot0001", BS_RT, true},
        RuleCase{u"Boot0001", NV_BS_RT_AT, true}, RuleCase{u"Driver00A0", NV_BS_RT, false},
        RuleCase{u"Driver00A0", BS_RT, true}, RuleCase{u"Key1234", NV_BS_RT, false}, RuleCase{u"Key1234", 0x03, true},
        RuleCase{u"SysPrep0000", NV_BS_RT, false}, RuleCase{u"SysPrep0000", BS_RT, true},
        RuleCase{u"PlatformRecovery0000", BS_RT, false}, RuleCase{u"PlatformRecovery0000", NV_BS_RT, true},
        // The edges of each digit range, and the units just outside them.
        RuleCase{u"Boot0000", NV_BS_RT, false}, RuleCase{u"Boot9999", NV_BS_RT, false},
        RuleCase{u"BootAAAA", NV_BS_RT, false}, RuleCase{u"BootFFFF", NV_BS_RT, false},
        RuleCase{u"Bootaaaa", NV_BS_RT, false}, RuleCase{u"Bootffff", NV_BS_RT, false},
        RuleCase{u"BootAbCd", NV_BS_RT, false}, RuleCase{u"Boot000/", NV_BS_RT, true},
        RuleCase{u"Boot000:", NV_BS_RT, true}, RuleCase{u"Boot000@", NV_BS_RT, true},
        RuleCase{u"Boot000G", NV_BS_RT, true}, RuleCase{u"Boot000`", NV_BS_RT, true},
        RuleCase{u"Boot000g", NV_BS_RT, true}, RuleCase{u"Boot00g1", NV_BS_RT, true},
        RuleCase{u"Boot****", NV_BS_RT, true},
        RuleCase{u"Boot\u0660\u0661\u0662\u0663", NV_BS_RT, true},  // digits of another script
        // The prefix is case-sensitive, and only the right length matches.
        RuleCase{u"bootABCD", NV_BS_RT, true}, RuleCase{u"BOOT0001", NV_BS_RT, true},
        RuleCase{u"Boot12345", NV_BS_RT, true}, RuleCase{u"Boot123", NV_BS_RT, true},
        RuleCase{u"Boot", NV_BS_RT, true}, RuleCase{u"Key", NV_BS_RT, true},
        RuleCase{u"PlatformRecovery00000", BS_RT, true}, RuleCase{u"PlatformRecover0000", BS_RT, true},
        RuleCase{u"Driver0000000000000000000000", NV_BS_RT, true},
        // Short unlisted names are refused whatever their mask; listed ones follow the table.
        RuleCase{u"ABCD", NV_BS_RT, true}, RuleCase{u"ABCD", BS_RT, true}, RuleCase{u"A", 0x00, true},
        RuleCase{u"Lang", NV_BS_RT, false}, RuleCase{u"MyVar", NV_BS_RT, true}, RuleCase{u"MyVar", BS_RT, true}));

// A fixture of its own keeps these cases apart: a suite's cases run through every TEST_P of its
// fixture, and these must not be judged by the global table.
class ImageSecurityTableTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ImageSecurityTableTest, Decides) {
  const RuleCase& c = GetParam();
  const auto name = ExactName(c.Name);
  // Goes to CheckAttributeTable directly because Refused would consult the global rules. PK with
  // 0x27 shows the difference: accepted there, refused here.
  EXPECT_EQ(CheckAttributeTable(ImageSecurityTable, name.data(), c.Attributes), c.Refused) << NarrowName(c.Name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageSecurityTableTest,
                         ::testing::Values(RuleCase{u"db", NV_BS_RT_AT, false}, RuleCase{u"dbx", NV_BS_RT_AT, false},
                                           RuleCase{u"dbt", NV_BS_RT_AT, false}, RuleCase{u"dbr", NV_BS_RT_AT, false},
                                           RuleCase{u"db", NV_BS_RT, true}, RuleCase{u"dbx", BS_RT, true},
                                           RuleCase{u"db", 0x37, true}, RuleCase{u"dbz", NV_BS_RT_AT, true},
                                           RuleCase{u"DB", NV_BS_RT_AT, true}, RuleCase{u"d", NV_BS_RT_AT, true},
                                           RuleCase{u"dbxx", NV_BS_RT_AT, true}, RuleCase{u"PK", NV_BS_RT_AT, true}));

}  // namespace
