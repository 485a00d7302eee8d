// Builds EFI_SIGNATURE_LIST values for tests, field by field, and reads the published
// Secure Boot test data (tests/data/secureboot). The builder calls none of the code under
// test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/efi_guid.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr EFI_GUID OWNER_A = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID OWNER_B = {0xBBBBBBBB, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66}};

struct Signature {
  EFI_GUID Owner = OWNER_A;
  Bytes Data = {};
};

// A list's header as given, nothing checked: 28 bytes.
Bytes SignatureListHeader(const EFI_GUID& type, std::uint32_t listSize, std::uint32_t headerSize,
                          std::uint32_t signatureSize);
// A well-formed list: no SignatureHeader, SignatureSize 16 + the size of each entry's data
// (all must have the first entry's size).
Bytes SignatureList(const EFI_GUID& type, const std::vector<Signature>& entries);
// The same with every entry under `owner`.
Bytes SignatureList(const EFI_GUID& type, const std::vector<Bytes>& data, const EFI_GUID& owner = OWNER_A);

Bytes Concat(const std::vector<Bytes>& parts);

std::filesystem::path SecureBootData();
Bytes ReadFile(const std::filesystem::path& path);
// The signature lists of a signed update: what follows its EFI_VARIABLE_AUTHENTICATION_2
// (a 16-byte EFI_TIME, then a WIN_CERTIFICATE_UEFI_GUID whose dwLength covers its header and
// the PKCS#7 data).
Bytes UpdatePayload(const Bytes& update);

}  // namespace fixture
