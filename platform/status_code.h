// Status-code reporting: types, the values this system reports, and the two protocols
// that carry them (the SMM one inside SMM, the runtime one outside).
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// Gives the codes and interfaces for reporting progress and errors. A code type combines a class
// in the low bits with a severity in the high bits, so a major error is EFI_ERROR_CODE |
// EFI_ERROR_MAJOR = 0x80000002. Both protocols carry the same report, but their functions are not
// interchangeable, since only the SMM one takes its instance first.
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;

// Header of optional extra data: HeaderSize covers this structure, and Size counts only the bytes
// that follow it.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};

struct EFI_SMM_STATUS_CODE_PROTOCOL;

using EFI_SMM_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(const EFI_SMM_STATUS_CODE_PROTOCOL* This,
                                                       EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, const EFI_GUID* CallerId,
                                                       const EFI_STATUS_CODE_DATA* Data);

struct EFI_SMM_STATUS_CODE_PROTOCOL {
  EFI_SMM_REPORT_STATUS_CODE ReportStatusCode;
};

using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID* CallerId,
                                                   const EFI_STATUS_CODE_DATA* Data);

// No This argument here; passing one would shift every later argument by one place.
struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};

inline constexpr EFI_GUID EFI_SMM_STATUS_CODE_PROTOCOL_GUID = {
    0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}};
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
