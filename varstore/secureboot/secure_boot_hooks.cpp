/*
 * Answers variable calls that touch the Secure Boot settings, keys and report variables. Each hook
 * first checks that the variable is its own, then redirects the call, refuses it, lets it go on
 * or, for keys, makes the write itself. Writes made here use SetVariableCore, past the hook list,
 * so the "SecureBootEnable" hook has to ask the guard of the variable it really changes. A key
 * write can go on to change the VendorKeys flag and the mode in the shared state, in that order.
 */
#include "varstore/secureboot/secure_boot_hooks.h"

#include "platform/board_port_io.h"
#include "platform/guids.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/find_variable_data.h"
#include "varstore/auth/variable_class.h"
#include "varstore/secureboot/secure_boot_mode.h"
#include "varstore/secureboot/secure_boot_tests.h"
#include "varstore/services/board_ports.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/set_variable_core.h"
#include "varstore/store/name_units.h"

namespace {

constexpr CHAR16 SECURE_BOOT_ENABLE_NAME[] = u"SecureBootEnable";
constexpr CHAR16 SECURE_BOOT_SETUP_NAME[] = u"SecureBootSetup";
constexpr UINTN SECURE_BOOT_ENABLE_SIZE = 1;
constexpr UINT8 SECURE_BOOT_ENABLE_BIT = 0x01;
// Has no runtime access, unlike the "VendorKeys" variable that reports the flag.
constexpr UINT32 VENDOR_KEYS_NV_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Matched in this order, each under EFI_GLOBAL_VARIABLE_GUID.
constexpr const CHAR16* READ_ONLY_GLOBAL_NAMES[] = {
    u"SetupMode", u"SecureBoot", u"AuditMode",  u"DeployedMode", u"VendorKeys", u"SignatureSupport",
    u"dbDefault", u"dbxDefault", u"dbtDefault", u"dbrDefault",   u"PKDefault",  u"KEKDefault",
};

// A null name or GUID matches no rule, so such a call is left to whatever is asked next.
bool IsVariable(const CHAR16* name, const EFI_GUID* guid, const CHAR16* ruleName, const EFI_GUID* ruleGuid) {
  return name != nullptr && guid != nullptr && GuidEqual(guid, ruleGuid) && NameEqual(name, ruleName);
}

bool IsReadOnlyVariable(const CHAR16* name, const EFI_GUID* guid) {
  for (const CHAR16* protectedName : READ_ONLY_GLOBAL_NAMES) {
    if (IsVariable(name, guid, protectedName, &EFI_GLOBAL_VARIABLE_GUID)) return true;
  }
  return IsVariable(name, guid, u"DeploymentModeNv", &DEPLOYMENT_MODE_NV_GUID) ||
         IsVariable(name, guid, u"VendorKeysNv", &VENDOR_KEYS_NV_GUID);
}

// The index port selects the register that the data port then returns, so the write must come
// directly before the read.
UINT8 CmosRead(const SecureBootContext& context, UINT8 reg) {
  const BOARD_PORT_IO* ports = context.Services->Update->Platform->BoardPorts;
  BoardPortWrite8(ports, CMOS_INDEX_PORT, reg);
  return BoardPortRead8(ports, CMOS_DATA_PORT);
}

enum class KeyClass : UINT8 { None, Database, PlatformKey, KeyExchangeKey, OsRecovery };

// The database GUID is enough by itself: a variable of any name under it is treated as a key,
// while the other classes are decided from name and GUID together.
KeyClass KeyClassOf(const CHAR16* name, const EFI_GUID* guid) {
  if (guid == nullptr) return KeyClass::None;
  if (GuidEqual(guid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) return KeyClass::Database;
  if (IsPlatformKey(name, guid)) return KeyClass::PlatformKey;
  if (IsKeyExchangeKey(name, guid)) return KeyClass::KeyExchangeKey;
  if (IsOsRecoveryVariable(name, guid)) return KeyClass::OsRecovery;
  return KeyClass::None;
}

// A user present in custom mode who changes a key outside the setup-like modes makes the
// keys no longer the vendor's. A failure is the call's answer, though the key write stands;
// the flag stays 0 in memory, so the next key write does not try again.
EFI_STATUS UpdateVendorKeys(const SecureBootContext& context) {
  SecureBootState& state = *context.State;
  // The flag only goes from set to 0 here, so later key writes stop at this test and cost no
  // further store change.
  if (state.VendorKeysFlag == 0) return EFI_SUCCESS;
  // Cleared before the write because the write takes its data from this very field.
  state.VendorKeysFlag = 0;
  const EFI_STATUS status =
      SetVariableCore(context.Services, u"VendorKeysNv", &VENDOR_KEYS_NV_GUID, VENDOR_KEYS_NV_ATTRIBUTES,
                      sizeof state.VendorKeysFlag, &state.VendorKeysFlag);
  if (EfiError(status)) return status;
  return UpdateReadOnlyByte(context, u"VendorKeys", 0);
}

// What a PK write that has been made does to the mode.
EFI_STATUS FollowPlatformKey(const SecureBootContext& context) {
  const UINT32 mode = context.State->Mode;
  // Looks at whether a PK is enrolled after the write, not at the call's arguments. Replacing the
  // PK in User mode therefore changes nothing, while enrolling one in Setup mode leads to User.
  if (IsPkEnrolled(context)) {
    if (mode == SECURE_BOOT_MODE_SETUP) return SetSecureBootMode(context, SECURE_BOOT_MODE_USER);
    if (mode == SECURE_BOOT_MODE_AUDIT) return SetSecureBootMode(context, SECURE_BOOT_MODE_DEPLOYED);
    return EFI_SUCCESS;
  }
  // In Setup and Audit mode a missing PK is the normal state, so the mode stays.
  if (mode == SECURE_BOOT_MODE_USER || mode == SECURE_BOOT_MODE_DEPLOYED) {
    return SetSecureBootMode(context, SECURE_BOOT_MODE_SETUP);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SecureBootEnableGet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data) {
  // A size query with 0 or a larger buffer does not match and goes on as a plain read of
  // "SecureBootEnable".
  if (!IsVariable(name, guid, SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_GUID) || dataSize == nullptr ||
      *dataSize != SECURE_BOOT_ENABLE_SIZE) {
    return EFI_UNSUPPORTED;
  }
  return InternalGetVariable(context.Services, u"SecureBoot", &EFI_GLOBAL_VARIABLE_GUID, attributes, dataSize, data);
}

// "SecureBootEnable" is byte 0 of "SecureBootSetup" under another name, so it is guarded as
// "SecureBootSetup" is: otherwise anyone could turn Secure Boot off from the operating system
// through the one name while the other refuses them.
EFI_STATUS SecureBootEnableSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32 attributes, UINTN dataSize, const void* data) {
  (void)attributes;
  if (!IsVariable(name, guid, SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_GUID) ||
      dataSize != SECURE_BOOT_ENABLE_SIZE) {
    return EFI_UNSUPPORTED;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS guard = SecureBootSetupGuard(context);
  // EFI_UNSUPPORTED is the guard's go-ahead, so only another status ends the call here.
  if (guard != EFI_UNSUPPORTED) return guard;
  UINT8 setup[SECURE_BOOT_SETUP_SIZE];
  UINT32 setupAttributes = 0;
  UINTN setupSize = sizeof setup;
  const EFI_STATUS read = InternalGetVariable(context.Services, SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID,
                                              &setupAttributes, &setupSize, setup);
  // With no readable "SecureBootSetup" the call fails; this hook never creates the variable, as it
  // would have no other bytes or attributes to give it.
  if (EfiError(read)) return read;
  // An empty value has no byte 0 to set; written back as it is, it would be deleted.
  if (setupSize == 0) return EFI_NOT_FOUND;
  // Byte 0 is replaced as a whole by 0 or 1: input 0x03 stores 1, input 0x02 stores 0.
  const UINT8 enable = static_cast<const UINT8*>(data)[0] & SECURE_BOOT_ENABLE_BIT;
  setup[SECURE_BOOT_SETUP_ENABLE] = enable;
  // Writes back the size and attributes just read, so a value shorter than the buffer keeps its
  // length.
  return SetVariableCore(context.Services, SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID, setupAttributes,
                         setupSize, setup);
}

// The CMOS bit is tested first and so also opens the variable after the end of boot; without it,
// the runtime phase refuses before access is even looked at.
EFI_STATUS SecureBootSetupGuard(const SecureBootContext& context) {
  if ((CmosRead(context, SECURE_BOOT_CMOS_OVERRIDE_REGISTER) & SECURE_BOOT_CMOS_OVERRIDE_BIT) != 0)
    return EFI_UNSUPPORTED;
  if (SecureBootRuntimePhase(context)) return EFI_WRITE_PROTECTED;
  return IsAccessGranted(context) ? EFI_UNSUPPORTED : EFI_WRITE_PROTECTED;
}

// Data, size and attributes play no part, so a deletion is guarded just like a change. A go-ahead
// lets the call continue to the store, which makes the write.
EFI_STATUS SecureBootSetupSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                              UINT32 attributes, UINTN dataSize, const void* data) {
  (void)attributes;
  (void)dataSize;
  (void)data;
  if (!IsVariable(name, guid, SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID)) return EFI_UNSUPPORTED;
  return SecureBootSetupGuard(context);
}

EFI_STATUS SecureBootKeySet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                            UINT32 attributes, UINTN dataSize, const void* data) {
  const KeyClass keyClass = KeyClassOf(name, guid);
  if (keyClass == KeyClass::None) return EFI_UNSUPPORTED;
  // The write comes first, so a refused one leaves flag and mode untouched. SetVariableCore must
  // not walk the hook list, or this hook would call itself without end.
  EFI_STATUS status = SetVariableCore(context.Services, name, guid, attributes, dataSize, data);
  if (EfiError(status)) return status;
  // Has to run before FollowPlatformKey, because it judges by the mode in which the key was
  // written. A PK enrolled in Setup mode leaves the flag alone; were the mode already moved to
  // User, the same write would clear it.
  if (IsCustomModeUserPresent(context) && !SecureBootModeIsSetupLike(context.State->Mode)) {
    status = UpdateVendorKeys(context);
    if (EfiError(status)) return status;
  }
  if (keyClass != KeyClass::PlatformKey) return status;
  return FollowPlatformKey(context);
}

EFI_STATUS ReadOnlyVariableSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32 attributes, UINTN dataSize, const void* data) {
  (void)attributes;
  (void)dataSize;
  (void)data;
  if (!IsReadOnlyVariable(name, guid)) return EFI_UNSUPPORTED;
  // After the end of boot a missing variable cannot be created either, so no lookup is needed.
  if (SecureBootRuntimePhase(context)) return EFI_WRITE_PROTECTED;
  const UINT8* stored = nullptr;
  UINTN storedSize = 0;
  // Found with data that cannot be located still exists.
  const EFI_STATUS found = FindVariableData(SecureBootStores(context), SecureBootCache(context), name, guid, nullptr,
                                            &stored, &storedSize);
  // Only a variable that is not found lets the call go on to be created. Any other result, a
  // lookup error included, refuses the write.
  return found == EFI_NOT_FOUND ? EFI_UNSUPPORTED : EFI_WRITE_PROTECTED;
}
