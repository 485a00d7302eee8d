// The setup-override table as the provider reads it, against the setup field maps that
// SetupMapSmm publishes and the settings the host's provider knows; and the hook lists in the
// order the services walk them.
#include "varstore/vendor/setup_override_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "setupmap/setup_field_map_protocol.h"
#include "tests/unit/vendor/vendor_rig.h"
#include "varstore/startup/variable_hook_lists.h"

namespace vendortest {
namespace {

std::u16string NameOf(const SETUP_OVERRIDE_ENTRY& entry) { return entry.Name; }

// The field of each entry that has one, by SettingId: the map it lies in and its name; an
// array field is named without an index and covers its elements [0] to [Elements - 1].
struct NamedField {
  std::uint64_t SettingId;
  UINT8 Map;
  const char* Field;
  unsigned Elements;
};

constexpr NamedField NAMED_FIELDS[] = {
    {0x800000000000700B, 0, "Mt86ReportIndex", 1}, {0x800000000000700C, 0, "Mt86ReportTotalCount", 1},
    {0x8000000000007003, 3, "VmdEnable", 1},       {0x8000000000007005, 3, "VmdPcieStorageMapping", 1},
    {0x8000000000007006, 3, "VmdPort", 31},        {0x8000000000007007, 3, "VmdPortDev", 31},
    {0x8000000000007008, 3, "VmdPortFunc", 31},    {0x8000000100007009, 0, "CsmSupport", 1},
    {0x8000000000007011, 0, "M2_1Switch", 1},      {0x8000000000007012, 0, "M2_2Switch", 1},
    {0x8000000000007013, 0, "M2_3Switch", 1},      {0x8000000000007014, 0, "M2_4Switch", 1},
    {0x8000000000007017, 0, "CpuPcieWidth", 1},    {0x800000000000700A, 0, "PcieX16_3Switch", 1},
};

const SETUP_OVERRIDE_ENTRY* EntryOf(std::uint64_t id) {
  for (const SETUP_OVERRIDE_ENTRY& entry : SetupOverrideTable) {
    if (entry.SettingId == id) return &entry;
  }
  return nullptr;
}

const SetupFieldMapRow* RowNamed(const SetupFieldMapRow* rows, UINT16 count, const std::string& name) {
  for (UINT16 i = 0; i < count; ++i) {
    if (std::strncmp(rows[i].Name, name.c_str(), sizeof rows[i].Name) == 0) return &rows[i];
  }
  return nullptr;
}

TEST(SetupOverrideTable, EveryNamedFieldLiesWhereTheSetupFieldMapPutsIt) {
  VendorRig rig;
  const auto* maps =
      static_cast<const SetupFieldMapProtocol*>(rig.Machine().LocateSmmProtocol(SETUP_FIELD_MAP_PROTOCOL_GUID));
  ASSERT_NE(maps, nullptr);
  const struct {
    UINT8 Map;
    const char16_t* Variable;
    EFI_GUID Guid;
  } variableOfMap[] = {{0, u"Setup", SETUP_VARIABLE_GUID}, {3, u"SaSetup", SA_SETUP_VARIABLE_GUID}};

  for (const NamedField& field : NAMED_FIELDS) {
    SCOPED_TRACE(field.Field);
    const SETUP_OVERRIDE_ENTRY* entry = EntryOf(field.SettingId);
    ASSERT_NE(entry, nullptr);
    for (const auto& v : variableOfMap) {
      if (v.Map == field.Map) {
        EXPECT_EQ(NameOf(*entry), v.Variable);
        EXPECT_EQ(std::memcmp(&entry->VendorGuid, &v.Guid, sizeof v.Guid), 0);
      }
    }
    UINT16 count = 0;
    const SetupFieldMapRow* rows = nullptr;
    ASSERT_EQ(maps->GetSetupFieldMap(field.Map, &count, &rows), EFI_SUCCESS);
    ASSERT_NE(rows, nullptr);
    // The elements of an array follow each other, so the entry covers them all when it starts
    // at the first and its size is theirs added up.
    UINT64 size = 0;
    UINT64 next = 0;
    for (unsigned i = 0; i < field.Elements; ++i) {
      const std::string name =
          field.Elements == 1 ? field.Field : std::string(field.Field) + "[" + std::to_string(i) + "]";
      const SetupFieldMapRow* row = RowNamed(rows, count, name);
      ASSERT_NE(row, nullptr) << name;
      if (i == 0) {
        EXPECT_EQ(row->Offset, entry->Offset);
      } else {
        EXPECT_EQ(row->Offset, next) << name;
      }
      next = row->Offset + row->Size;
      size += row->Size;
    }
    EXPECT_EQ(size, entry->Size);
    EXPECT_EQ(RowNamed(rows, count, std::string(field.Field) + "[" + std::to_string(field.Elements) + "]"), nullptr)
        << "the array has no more elements than the entry covers";
  }
}

TEST(SetupOverrideTable, HoldsTheProvidersSettingsInTableOrder) {
  std::vector<std::uint64_t> ids;
  for (const SETUP_OVERRIDE_ENTRY& entry : SetupOverrideTable) {
    ASSERT_NE(entry.Name, nullptr);
    ids.push_back(entry.SettingId);
  }
  const auto known = host::KnownSettingIds();
  EXPECT_EQ(ids, std::vector<std::uint64_t>(known.begin(), known.end()));
  EXPECT_EQ(ids.front(), 0x800000000000700BULL);
  EXPECT_EQ(ids[13], 0x8000000100007009ULL) << "CsmSupport's id carries bit 32";
  EXPECT_EQ(ids.back(), 0x800000000000700AULL);
}

template <typename Hook>
std::vector<Hook> Listed(const Hook* list) {
  std::vector<Hook> hooks;
  while (*list != nullptr) hooks.push_back(*list++);
  return hooks;
}

template <typename Hook>
std::vector<Hook> Tail(const std::vector<Hook>& hooks, std::size_t count) {
  return hooks.size() < count ? hooks
                              : std::vector<Hook>(hooks.end() - static_cast<std::ptrdiff_t>(count), hooks.end());
}

// The vendor hooks close every list; the Secure Boot hooks stand in front of them.
TEST(VariableHookLists, EndWithTheVendorHooksInTheirOrder) {
  EXPECT_EQ(Tail(Listed(GetVariableHooks), 3),
            (std::vector<GET_VARIABLE_HOOK>{SetupOverrideGetHook, BoardItemControlGetHook, SavedSetupGetHook}));
  EXPECT_EQ(Tail(Listed(SetVariableHooks), 1), std::vector<SET_VARIABLE_HOOK>{BootFlowSetHook});
  EXPECT_EQ(Listed(SetVariablePostHooks), std::vector<SET_VARIABLE_POST_HOOK>{SetupOverrideSetPostHook});
}

}  // namespace
}  // namespace vendortest
