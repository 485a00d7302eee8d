// The packed structs generated beside the rows must describe the same bytes: code that
// names a field through the struct and code that looks it up in the map meet at one offset.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "setupmap/generated/cpu_setup.h"
#include "setupmap/generated/me_setup.h"
#include "setupmap/generated/pch_setup.h"
#include "setupmap/generated/sa_setup.h"
#include "setupmap/generated/setup_data.h"
#include "setupmap/setup_field_map_tables.h"

namespace {

// Checks five packed structures against the generated row tables, with the compiler's sizeof and
// offsetof on one side and the stored rows on the other. One test compares total sizes through
// StructureSize; the other walks MEMBERS and finds each row by name with FindRow. A plain number
// picks the table in both, so SETUP_FIELD_MAP_TABLES must keep the order SetupData, CpuSetup,
// MeSetup, SaSetup, PchSetup.
const SetupFieldMapRow* FindRow(size_t index, const char* name) {
  const SetupFieldMapTable& table = SETUP_FIELD_MAP_TABLES[index];
  for (UINT16 i = 0; i < table.RowCount; ++i) {
    if (std::strncmp(table.Rows[i].Name, name, SETUP_FIELD_MAP_NAME_SIZE) == 0) return &table.Rows[i];
  }
  return nullptr;
}

UINT64 StructureSize(size_t index) {
  const SetupFieldMapTable& table = SETUP_FIELD_MAP_TABLES[index];
  // The end of the last row is the end of the structure only while the rows stand in rising offset
  // order, and the table must have at least one row.
  const SetupFieldMapRow& last = table.Rows[table.RowCount - 1];
  return last.Offset + last.Size;
}

TEST(SetupStructures, EachStructIsAsLargeAsItsMap) {
  EXPECT_EQ(sizeof(SetupData), StructureSize(0));
  EXPECT_EQ(sizeof(CpuSetup), StructureSize(1));
  EXPECT_EQ(sizeof(MeSetup), StructureSize(2));
  EXPECT_EQ(sizeof(SaSetup), StructureSize(3));
  EXPECT_EQ(sizeof(PchSetup), StructureSize(4));
}

struct Member {
  size_t Index;
  const char* Row;
  size_t Offset;
  size_t Size;
};

// The row name is passed apart from the member because each array element has a row of its own,
// named with its index. For TdcTimeWindow[4] sizeof therefore measures one element, not the array.
#define SETUP_MEMBER(index, type, member, row) \
  Member { index, row, offsetof(type, member), sizeof(type::member) }

// Fields of every width, scalars and array elements, including ones no static_assert pins.
const Member MEMBERS[] = {
    SETUP_MEMBER(0, SetupData, AcpiDebugAddress, "AcpiDebugAddress"),
    SETUP_MEMBER(0, SetupData, PciMmio64Base, "PciMmio64Base"),
    SETUP_MEMBER(0, SetupData, CsmSupport, "CsmSupport"),
    SETUP_MEMBER(0, SetupData, HttpBootUri[0], "HttpBootUri[0]"),
    SETUP_MEMBER(1, CpuSetup, PowerLimit1, "PowerLimit1"),
    SETUP_MEMBER(1, CpuSetup, TdcTimeWindow[4], "TdcTimeWindow[4]"),
    SETUP_MEMBER(2, MeSetup, WatchdogTimerBios, "WatchdogTimerBios"),
    SETUP_MEMBER(3, SaSetup, MemoryVoltage, "MemoryVoltage"),
    SETUP_MEMBER(3, SaSetup, VmdPortFunc[30], "VmdPortFunc[30]"),
    SETUP_MEMBER(3, SaSetup, VmdMemBar2Base, "VmdMemBar2Base"),
    SETUP_MEMBER(4, PchSetup, RootPortDid, "RootPortDid"),
    SETUP_MEMBER(4, PchSetup, SerialIoUartBaudRate[6], "SerialIoUartBaudRate[6]"),
};

#undef SETUP_MEMBER

TEST(SetupStructures, MembersLieWhereTheirRowsSay) {
  for (const Member& member : MEMBERS) {
    SCOPED_TRACE(member.Row);
    const SetupFieldMapRow* row = FindRow(member.Index, member.Row);
    // A missing name must stop the test here, since the next lines dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Offset, member.Offset);
    EXPECT_EQ(row->Size, member.Size);
  }
}

}  // namespace
