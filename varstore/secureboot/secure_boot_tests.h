// The two Secure Boot questions authenticated writes ask: is a PK enrolled, and is a user
// with full access present while the platform is in custom mode.
#pragma once

#include "platform/efi_types.h"

struct NameCache;
struct NvramStoreTable;
struct ServicesContext;

inline constexpr UINTN SECURE_BOOT_SETUP_SIZE = 7;
// Byte 1 of "SecureBootSetup": 1 selects custom mode.
inline constexpr UINTN SECURE_BOOT_SETUP_CUSTOM_MODE = 1;

// The last value of "SecureBootSetup" read successfully. Until the first read it holds the
// platform's defaults, custom mode among them.
struct SecureBootSetupCache {
  UINT8 Bytes[SECURE_BOOT_SETUP_SIZE] = {0x00, 0x01, 0x01, 0x00, 0x04, 0x04, 0x04};
};

// "PK" exists and is stored authenticated.
bool IsPkEnrolled(NvramStoreTable* stores, NameCache* cache);

// Refreshes the cache from "SecureBootSetup", unless the end of boot has been signalled. A
// value that cannot be read, or is larger than the cache, leaves the cache as it was.
void ReadSecureBootSetup(const ServicesContext* context, SecureBootSetupCache* cache);

// "SystemAccess" holds 0, stored with attributes exactly BS.
bool SystemAccessCheck(const ServicesContext* context);
// Any of the access checks grants access.
bool IsAccessGranted(const ServicesContext* context);

// False after the end of boot; otherwise the cache is refreshed and the answer is custom
// mode with access granted.
bool IsCustomModeUserPresent(const ServicesContext* context, SecureBootSetupCache* cache);
