// The Secure Boot variables whose meaning the variable driver fixes, as the driver and the
// tools that read them through the services both need them.
#pragma once

#include "platform/efi_types.h"
#include "platform/variable_attributes.h"

// The Secure Boot mode, mirrored in byte 0 of "DeploymentModeNv".
inline constexpr UINT32 SECURE_BOOT_MODE_USER = 0;
inline constexpr UINT32 SECURE_BOOT_MODE_SETUP = 1;
inline constexpr UINT32 SECURE_BOOT_MODE_AUDIT = 2;
inline constexpr UINT32 SECURE_BOOT_MODE_DEPLOYED = 3;

// "SetupMode" reads 1 in the modes that take key writes unsigned (no PK to check them with).
inline constexpr bool SecureBootModeIsSetupLike(UINT32 mode) {
  return mode == SECURE_BOOT_MODE_SETUP || mode == SECURE_BOOT_MODE_AUDIT;
}

// "SecureBootSetup": the platform's Secure Boot settings. Byte 0 takes what is written
// through "SecureBootEnable"; byte 1 = 1 selects custom mode; the rest are not interpreted
// by the variable driver.
inline constexpr UINTN SECURE_BOOT_SETUP_SIZE = 7;
inline constexpr UINTN SECURE_BOOT_SETUP_ENABLE = 0;
inline constexpr UINTN SECURE_BOOT_SETUP_CUSTOM_MODE = 1;
inline constexpr UINT8 SECURE_BOOT_SETUP_CUSTOM_MODE_ON = 1;
// What the driver assumes until it has read the variable once: custom mode among them.
inline constexpr UINT8 SECURE_BOOT_SETUP_INITIAL[SECURE_BOOT_SETUP_SIZE] = {0x00, 0x01, 0x01, 0x00, 0x04, 0x04, 0x04};

// "SystemAccess" grants full access when it holds the one byte 0 and is stored with
// boot-service access alone: a copy reachable at runtime, or a non-volatile one an earlier
// boot left, grants nothing.
inline constexpr UINT32 SYSTEM_ACCESS_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT8 SYSTEM_ACCESS_GRANTED = 0;
inline constexpr bool SystemAccessGrants(UINT32 attributes, UINTN size, UINT8 value) {
  return attributes == SYSTEM_ACCESS_ATTRIBUTES && size == 1 && value == SYSTEM_ACCESS_GRANTED;
}

// The CMOS register whose bit 2 lets "SecureBootSetup" be written without the access check.
inline constexpr UINT8 SECURE_BOOT_CMOS_OVERRIDE_REGISTER = 0x78;
inline constexpr UINT8 SECURE_BOOT_CMOS_OVERRIDE_BIT = 0x04;
