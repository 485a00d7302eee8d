/*
 * Holds two tables of (name, GUID) rows and the lookup that scans one from the top until a row
 * matches or the null name ends it.
 */
#include "varstore/update/variable_tables.h"

#include "platform/guids.h"
#include "varstore/store/name_units.h"

namespace {

constexpr const CHAR16* VARIABLE_TABLE_ANY_NAME = u"*";

// The star is a wildcard only as the whole row name; there is no prefix matching.
bool RowNameMatches(const CHAR16* rowName, const CHAR16* name) {
  return NameEqual(rowName, VARIABLE_TABLE_ANY_NAME) || NameEqual(rowName, name);
}

}  // namespace

constinit const VariableTableRow ProtectedVariables[] = {
    {u"KEK", EFI_GLOBAL_VARIABLE_GUID},
    {u"PK", EFI_GLOBAL_VARIABLE_GUID},
    {u"*", EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"SecureBootSetup", SECURE_BOOT_SETUP_GUID},
    {u"*", PROTECTED_KEY_SPACE_GUID},
    {u"ConIn", EFI_GLOBAL_VARIABLE_GUID},
    {u"ConOut", EFI_GLOBAL_VARIABLE_GUID},
    {u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID},
    {u"*", PROTECTED_PLATFORM_SPACE_GUID},
    {u"TlsCaCertificate", TLS_CA_CERTIFICATE_GUID},
    {u"NetworkStackVar", NETWORK_STACK_VARIABLE_GUID},
    {u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID},
    {u"VendorKeysNv", VENDOR_KEYS_NV_GUID},
    {u"QuilSecureVerifyKey", QUIL_SECURE_VERIFY_KEY_GUID},
    {u"SaveVELDRASetup", SAVE_VELDRA_SETUP_GUID},
    {nullptr, {}},
};

constinit const VariableTableRow GlobalAndVendorVariables[] = {
    {u"*", EFI_GLOBAL_VARIABLE_GUID},
    {u"*", PLATFORM_VENDOR_VARIABLE_GUID},
    {nullptr, {}},
};

bool IsInVariableTable(const VariableTableRow* table, const CHAR16* name, const EFI_GUID* guid) {
  if (table == nullptr || name == nullptr || guid == nullptr) return false;
  // The null name is the only stop, so a table without that last row would be read past its end.
  for (const VariableTableRow* row = table; row->Name != nullptr; ++row) {
    // Both parts must match: "KEK" under a GUID other than its row's is not found through that
    // row.
    if (GuidEqual(&row->Guid, guid) && RowNameMatches(row->Name, name)) return true;
  }
  return false;
}

// The + 1 is the closing row; adding or dropping a row stops the build until the count here
// follows.
static_assert(sizeof(ProtectedVariables) / sizeof(ProtectedVariables[0]) == 15 + 1);
static_assert(sizeof(GlobalAndVendorVariables) / sizeof(GlobalAndVendorVariables[0]) == 2 + 1);
