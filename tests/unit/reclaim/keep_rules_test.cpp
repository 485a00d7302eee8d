/*
 * Tests the predicates that decide which variables survive a compaction or a reset to defaults. It
 * starts with the building blocks, the match on defaults variables and the name and GUID tables,
 * and goes on to KeepIfAny, which combines several predicates with one shared context. The last
 * two tests run the real rules against a live store in which "Setup" has a default and "Other" has
 * none. Most checks are tables of NamedCase rows run through ExpectEach; the reset test has its
 * own rows because its answer also depends on a mode and a defaults store.
 */
#include "varstore/update/keep_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/update/variable_tables.h"

namespace reclaimtest {
namespace {

struct NamedCase {
  std::u16string name;
  EFI_GUID guid;
  bool expected;
};

// Narrows each character to one byte, which is enough for the ASCII names used here.
std::string Describe(const NamedCase& c) { return std::string(c.name.begin(), c.name.end()); }

// Asks the predicate about every case, each name in a buffer of exactly its own size.
template <std::size_t N, typename Predicate>
void ExpectEach(const NamedCase (&cases)[N], Predicate predicate) {
  for (const NamedCase& c : cases) {
    const auto name = Name(c.name);
    // BOOLEAN is an integer type, so any nonzero answer has to count as true. A direct compare
    // with a bool would fail for a value such as 2.
    EXPECT_EQ(predicate(name.data(), &c.guid) != FALSE, c.expected) << Describe(c);
  }
}

TEST(DefaultsVariableTest, OnlyTheTwoNamesOfTheDefaultsGuid) {
  // "StdDefault" and "StdDefaultsX" guard both ends of the compare: one that stops at the end of
  // the shorter name would accept them.
  const NamedCase cases[] = {
      {u"StdDefaults", NVRAM_DEFAULTS_GUID, true}, {u"MfgDefaults", NVRAM_DEFAULTS_GUID, true},
      {u"StdDefaults", VENDOR_GUID, false},        {u"stddefaults", NVRAM_DEFAULTS_GUID, false},
      {u"StdDefault", NVRAM_DEFAULTS_GUID, false}, {u"StdDefaultsX", NVRAM_DEFAULTS_GUID, false},
      {u"", NVRAM_DEFAULTS_GUID, false},
  };
  ExpectEach(cases, IsDefaultsVariable);
  EXPECT_FALSE(IsDefaultsVariable(nullptr, &NVRAM_DEFAULTS_GUID));
  EXPECT_FALSE(IsDefaultsVariable(Name(u"StdDefaults").data(), nullptr));
}

TEST(VariableTablesTest, ProtectedVariablesMatchByGuidThenNameOrStar) {
  const NamedCase cases[] = {
      {u"PK", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"KEK", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"kek", EFI_GLOBAL_VARIABLE_GUID, false},  // names compare exactly
      {u"KEKDefault", EFI_GLOBAL_VARIABLE_GUID, false},
      {u"PK", VENDOR_GUID, false},
      {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, true},  // "*" rows take every name
      {u"", EFI_IMAGE_SECURITY_DATABASE_GUID, true},
      {u"anything", PROTECTED_KEY_SPACE_GUID, true},
      {u"anything", PROTECTED_PLATFORM_SPACE_GUID, true},
      {u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, true},
      {u"SecureBootSetupX", SECURE_BOOT_SETUP_GUID, false},
      {u"ConIn", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"ConOut", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"ConErr", EFI_GLOBAL_VARIABLE_GUID, false},
      {u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, true},
      {u"TlsCaCertificate", TLS_CA_CERTIFICATE_GUID, true},
      {u"NetworkStackVar", NETWORK_STACK_VARIABLE_GUID, true},
      {u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, true},
      {u"VendorKeysNv", VENDOR_KEYS_NV_GUID, true},
      {u"QuilSecureVerifyKey", QUIL_SECURE_VERIFY_KEY_GUID, true},
      {u"SaveVELDRASetup", SAVE_VELDRA_SETUP_GUID, true},
      {u"SaveVELDRASetup", VENDOR_GUID, false},
      {u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, false},
  };
  ExpectEach(cases, [](const CHAR16* name, const EFI_GUID* guid) {
    return IsInVariableTable(ProtectedVariables, name, guid);
  });
  // The same rows must give the same answers through the keep function. It gets a null context, so
  // the protected rule may not depend on one.
  ExpectEach(cases, [](const CHAR16* name, const EFI_GUID* guid) { return KeepIfProtected(nullptr, name, guid); });
}

TEST(VariableTablesTest, GlobalAndVendorTakeWholeNameSpaces) {
  // "db" is protected by the table in the test above, yet this rule does not take it. A list that
  // has to keep both kinds needs both functions.
  const NamedCase cases[] = {
      {u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, true},   {u"Anything", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"Setup", PLATFORM_VENDOR_VARIABLE_GUID, true},  {u"Setup", VENDOR_GUID, false},
      {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, false},
  };
  ExpectEach(cases,
             [](const CHAR16* name, const EFI_GUID* guid) { return KeepIfGlobalOrVendor(nullptr, name, guid); });
}

TEST(VariableTablesTest, NullArgumentsMatchNothing) {
  // "PK" with the global GUID is a match when all arguments are present, so each FALSE below comes
  // from the one null argument.
  const auto name = Name(u"PK");
  EXPECT_FALSE(IsInVariableTable(ProtectedVariables, nullptr, &EFI_GLOBAL_VARIABLE_GUID));
  EXPECT_FALSE(IsInVariableTable(ProtectedVariables, name.data(), nullptr));
  EXPECT_FALSE(IsInVariableTable(nullptr, name.data(), &EFI_GLOBAL_VARIABLE_GUID));
}

BOOLEAN KeepAlways(const void*, const CHAR16*, const EFI_GUID*) { return TRUE; }
BOOLEAN KeepNever(const void*, const CHAR16*, const EFI_GUID*) { return FALSE; }
// The probe below has only its arguments to work with, so it reports what it saw through this
// global. It starts at 0, which can't be mistaken for the 7 the test passes.
int gContextSeen = 0;
// Answers FALSE so that the result of the list stays that of a list keeping nothing. The context
// must point to an int, since it is read without a null check.
BOOLEAN KeepIfHandedTheList(const void* context, const CHAR16*, const EFI_GUID*) {
  gContextSeen = *static_cast<const int*>(context);
  return FALSE;
}

TEST(KeepRulesTest, KeepIfAnyAsksTheListInOrder) {
  const auto name = Name(u"X");
  // A null entry ends a list, so this one is empty. An empty list, a null function array and a
  // null list all keep nothing.
  const KEEP_FUNCTION empty[] = {nullptr};
  const KEEP_FUNCTION never[] = {KeepNever, KeepNever, nullptr};
  // A FALSE from the first function must not end the search, because the second one keeps the
  // variable.
  const KEEP_FUNCTION last[] = {KeepNever, KeepAlways, nullptr};
  const KeepList emptyList = {empty, nullptr};
  const KeepList neverList = {never, nullptr};
  const KeepList lastList = {last, nullptr};
  const KeepList noFunctions = {nullptr, nullptr};
  EXPECT_FALSE(KeepIfAny(nullptr, name.data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepIfAny(&noFunctions, name.data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepIfAny(&emptyList, name.data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepIfAny(&neverList, name.data(), &VENDOR_GUID));
  EXPECT_TRUE(KeepIfAny(&lastList, name.data(), &VENDOR_GUID));
  // The shared list of protected variables, tried with one name it keeps and one it doesn't.
  EXPECT_TRUE(KeepIfAny(&PROTECTED_KEEP, Name(u"PK").data(), &EFI_GLOBAL_VARIABLE_GUID));
  EXPECT_FALSE(KeepIfAny(&PROTECTED_KEEP, Name(u"BootOrder").data(), &EFI_GLOBAL_VARIABLE_GUID));

  // Each function of the list is handed the list's context.
  const int listContext = 7;
  const KEEP_FUNCTION probe[] = {KeepIfHandedTheList, nullptr};
  const KeepList probeList = {probe, &listContext};
  EXPECT_FALSE(KeepIfAny(&probeList, name.data(), &VENDOR_GUID));
  EXPECT_EQ(gContextSeen, 7);
}

// A live store whose "StdDefaults" holds a default for "Setup" of the vendor GUID.
fixture::StoreImage LiveWithDefaults() {
  // The live "Setup" is 2 and its default is 1. The rules look at name and GUID, so differing data
  // must not matter.
  const fixture::StoreImage defaults = DefaultsImage({{.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {1}}});
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  area.Add(DefaultsVariable(u"StdDefaults", defaults));
  area.Add({.Name = u"Setup", .Guid = VENDOR_GUID, .Data = {2}});
  area.Add({.Name = u"Other", .Guid = VENDOR_GUID, .Data = {3}});
  return area;
}

TEST(KeepRulesTest, CompactionKeepsProtectedGlobalVendorAndDefaultedVariables) {
  LiveRig rig(LiveWithDefaults(), Backing::Memory);
  // "MfgDefaults" and "PK" are not in this live store and are still kept: their rows are decided
  // by name and GUID. "Setup" under OTHER_GUID is dropped because a default counts only for its
  // own GUID.
  const NamedCase cases[] = {
      {u"PK", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, true},
      {u"Setup", PLATFORM_VENDOR_VARIABLE_GUID, true},
      {u"Setup", VENDOR_GUID, true},  // has a default in "StdDefaults"
      {u"StdDefaults", NVRAM_DEFAULTS_GUID, true},
      {u"MfgDefaults", NVRAM_DEFAULTS_GUID, true},
      {u"Other", VENDOR_GUID, false},
      {u"Setup", OTHER_GUID, false},
  };
  ExpectEach(cases, [](const CHAR16* name, const EFI_GUID* guid) {
    // The store table is the context handed to every function of the list. The lookup of defaults
    // needs it to find "StdDefaults".
    const KeepList compaction = {CompactionKeepList, &gVarStore.Stores};
    return KeepIfAny(&compaction, name, guid);
  });
  EXPECT_TRUE(KeepIfDefaultsOrHasDefault(&gVarStore.Stores, Name(u"Setup").data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepIfDefaultsOrHasDefault(&gVarStore.Stores, Name(u"Other").data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepIfDefaultsOrHasDefault(nullptr, Name(u"Setup").data(), &VENDOR_GUID)) << "no table: no default";
  // The defaults variables are recognized by name, so they are kept even without a table.
  EXPECT_TRUE(KeepIfDefaultsOrHasDefault(nullptr, Name(u"StdDefaults").data(), &NVRAM_DEFAULTS_GUID));
}

TEST(KeepRulesTest, DefaultsResetKeepsByModeAndNeverTheDefaultsVariables) {
  LiveRig rig(LiveWithDefaults(), Backing::Memory);
  NvramStore defaultsStore;
  const NvramStore* defaults = NvramOpenDefaultsStore(NVRAM_STD_DEFAULTS_NAME, rig.Live(), &defaultsStore);
  // Must stop the test here: a null store reads as "nothing has a default", and the "Setup" row
  // with mode 3 would then fail for the wrong reason.
  ASSERT_NE(defaults, nullptr);

  struct ResetCase {
    const NvramStore* defaults;
    UINT32 mode;
    std::u16string name;
    EFI_GUID guid;
    bool expected;
  };
  // Mode 2 drops "Other" but keeps "PK", so there being protected counts and lacking a default
  // does not. Mode 0 drops "Other" as well, while mode 3 keeps it. The defaults variables go even
  // in mode 3, the opposite of what compaction does with them.
  const ResetCase cases[] = {
      {defaults, 3, u"Other", VENDOR_GUID, true},            // no default: kept
      {defaults, 3, u"Setup", VENDOR_GUID, false},           // has a default, not protected: dropped
      {defaults, 3, u"PK", EFI_GLOBAL_VARIABLE_GUID, true},  // protected
      {defaults, 3, u"StdDefaults", NVRAM_DEFAULTS_GUID, false},
      {defaults, 3, u"MfgDefaults", NVRAM_DEFAULTS_GUID, false},
      {nullptr, 3, u"Setup", VENDOR_GUID, true},             // no defaults store: nothing has a default
      {defaults, 1, u"PK", EFI_GLOBAL_VARIABLE_GUID, true},  // PK has no default either
      {defaults, 2, u"Other", VENDOR_GUID, false},
      {defaults, 2, u"PK", EFI_GLOBAL_VARIABLE_GUID, true},
      {defaults, 0, u"Other", VENDOR_GUID, false},
  };
  for (const ResetCase& c : cases) {
    // Each row gets its own context, so the mode and the store of one row can't carry over to the
    // next.
    const DefaultsResetContext context{c.defaults, c.mode};
    const auto name = Name(c.name);
    EXPECT_EQ(KeepForDefaultsReset(&context, name.data(), &c.guid) != FALSE, c.expected)
        << std::string(c.name.begin(), c.name.end()) << " mode " << c.mode;
  }
  // Without a context an ordinary variable is kept, while the defaults variables are still
  // dropped.
  EXPECT_TRUE(KeepForDefaultsReset(nullptr, Name(u"Setup").data(), &VENDOR_GUID));
  EXPECT_FALSE(KeepForDefaultsReset(nullptr, Name(u"StdDefaults").data(), &NVRAM_DEFAULTS_GUID));
}

}  // namespace
}  // namespace reclaimtest
