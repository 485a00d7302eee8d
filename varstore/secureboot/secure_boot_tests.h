// The questions the Secure Boot rules and authenticated writes ask: is a PK enrolled, may the
// Secure Boot settings be changed by whoever is at the machine, and is that user present in
// custom mode.
#pragma once

#include "varstore/secureboot/secure_boot_state.h"

// "PK" exists and is stored authenticated (count-based or time-based).
bool IsPkEnrolled(const SecureBootContext& context);

// Refreshes the cache from "SecureBootSetup", unless the end of boot has been signalled. A
// value that cannot be read leaves the cache as it was; of a value longer than the cache the
// first SECURE_BOOT_SETUP_SIZE bytes are taken.
void ReadSecureBootSetup(const SecureBootContext& context);

// "SystemAccess" holds 0, stored with attributes exactly BS.
bool SystemAccessCheck(const SecureBootContext& context);
// Any check of the access-check list grants access.
bool IsAccessGranted(const SecureBootContext& context);

// False after the end of boot; otherwise the cache is refreshed, and the answer is custom
// mode selected with access granted.
bool IsCustomModeUserPresent(const SecureBootContext& context);
