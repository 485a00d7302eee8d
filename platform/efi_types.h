// Base types of the UEFI and PI interfaces, as both drivers and the host see them.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function that sits in a UEFI or PI table uses the Microsoft x64 calling
// convention, so the same object code can be linked into a real SMM image.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using UINTN = std::uint64_t;
using INTN = std::int64_t;
using BOOLEAN = std::uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using EFI_PHYSICAL_ADDRESS = std::uint64_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;

static_assert(sizeof(UINTN) == sizeof(void*), "the drivers are built for 64-bit targets only");

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;
