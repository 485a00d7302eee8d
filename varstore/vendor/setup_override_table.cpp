#include "varstore/vendor/setup_override_table.h"

#include "platform/guids.h"

namespace {

constexpr CHAR16 SETUP_NAME[] = u"Setup";
constexpr CHAR16 SA_SETUP_NAME[] = u"SaSetup";
constexpr CHAR16 MT86_REPORT1_NAME[] = u"Mt86Report1";
constexpr CHAR16 MT86_REPORT2_NAME[] = u"Mt86Report2";
constexpr CHAR16 MT86_REPORT3_NAME[] = u"Mt86Report3";
constexpr CHAR16 QUILAI_NAME[] = u"QUILAI";
constexpr CHAR16 OCMR_SETTINGS_NAME[] = u"VARSTORE_OCMR_SETTINGS_NAME";

}  // namespace

// The offsets within "Setup" and "SaSetup" are those of their setup field maps; the whole
// values of the report variables and "QUILAI" belong to the provider. The CsmSupport entry's
// SettingId differs from its neighbours in bit 32: the provider tells it apart by that.
const SETUP_OVERRIDE_ENTRY SetupOverrideTable[SETUP_OVERRIDE_ENTRY_COUNT] = {
    {0x800000000000700B, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCB5, 1},            // Mt86ReportIndex
    {0x800000000000700C, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCB6, 1},            // Mt86ReportTotalCount
    {0x800000000000700D, SETUP_VARIABLE_GUID, MT86_REPORT1_NAME, 0, 180},
    {0x800000000000700E, SETUP_VARIABLE_GUID, MT86_REPORT2_NAME, 0, 180},
    {0x800000000000700F, SETUP_VARIABLE_GUID, MT86_REPORT3_NAME, 0, 180},
    {0x8000000000007010, QUILAI_VARIABLE_GUID, QUILAI_NAME, 0, 139},
    {0x8000000000007015, OCMR_SETTINGS_VARIABLE_GUID, OCMR_SETTINGS_NAME, 0x20B, 1},
    {0x8000000000007016, OCMR_SETTINGS_VARIABLE_GUID, OCMR_SETTINGS_NAME, 0x20A, 1},
    {0x8000000000007003, SA_SETUP_VARIABLE_GUID, SA_SETUP_NAME, 0xFA, 1},       // VmdEnable
    {0x8000000000007005, SA_SETUP_VARIABLE_GUID, SA_SETUP_NAME, 0x3E9, 1},      // VmdPcieStorageMapping
    {0x8000000000007006, SA_SETUP_VARIABLE_GUID, SA_SETUP_NAME, 0xFB, 31},      // VmdPort[0..30]
    {0x8000000000007007, SA_SETUP_VARIABLE_GUID, SA_SETUP_NAME, 0x11A, 31},     // VmdPortDev[0..30]
    {0x8000000000007008, SA_SETUP_VARIABLE_GUID, SA_SETUP_NAME, 0x139, 31},     // VmdPortFunc[0..30]
    {0x8000000100007009, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCAA, 1},            // CsmSupport
    {0x8000000000007011, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCB7, 1},            // M2_1Switch
    {0x8000000000007012, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCB8, 1},            // M2_2Switch
    {0x8000000000007013, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCB9, 1},            // M2_3Switch
    {0x8000000000007014, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCBA, 1},            // M2_4Switch
    {0x8000000000007017, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCBC, 1},            // CpuPcieWidth
    {0x800000000000700A, SETUP_VARIABLE_GUID, SETUP_NAME, 0xD1B, 1},            // PcieX16_3Switch
};
