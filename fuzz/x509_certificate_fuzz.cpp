// Feeds arbitrary bytes to the certificate parser, directly and as the first entry of an
// X.509 signature list: the parser reads only the input, a record it returns points only into
// the input and the arena, the list check agrees with the direct parse, and the arena is
// empty again once the check is done.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/guarded_bytes.h"
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "varstore/auth/signature_list.h"
#include "varstore/auth/validate_signature_lists.h"
#include "varstore/auth/x509_certificate.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool InArena(const ParseArena* arena, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return b >= arena->RegionBase && n <= arena->RegionSize &&
         static_cast<std::size_t>(b - arena->RegionBase) <= arena->RegionSize - n;
}

void CheckText(const ParseArena* arena, const CHAR8* text) {
  Check(InArena(arena, text, 1));
  const std::size_t room =
      arena->RegionSize - static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(text) - arena->RegionBase);
  Check(std::memchr(text, 0, room) != nullptr);
}

void CheckName(const ParseArena* arena, const X509Name& name) {
  Check(name.Count <= X509_NAME_MAX_ATTRIBUTES);
  for (std::uint32_t i = 0; i < name.Count; ++i) CheckText(arena, name.Attributes[i].Value);
  if (name.Email != nullptr) CheckText(arena, name.Email);
}

void CheckRecord(const ParseArena* arena, fuzz::GuardedBytes& input, const X509Certificate& c) {
  Check(c.Raw == input.data());
  Check(input.Contains(c.Raw, c.EncodedLength));
  Check(input.Contains(c.Tbs, c.TbsLength));
  Check(input.Contains(c.PublicKey, c.PublicKeyLength));
  Check(input.Contains(c.Signature, c.SignatureLength));
  Check(c.Version <= 2 && c.SerialLength <= X509_SERIAL_MAX);
  for (const DerOid* oid : {&c.TbsSignatureAlgorithm, &c.PublicKeyAlgorithm, &c.SignatureAlgorithm}) {
    Check(oid->Count >= 2 && oid->Count <= DER_OID_MAX_ARCS);
  }
  CheckName(arena, c.Issuer);
  CheckName(arena, c.Subject);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseArena* arena = fuzz::FuzzArena();
  fuzz::GuardedBytes input(data, size);
  ParseArenaReset(arena);
  const X509Certificate* certificate = ParseX509Certificate(arena, input.data(), input.size());
  if (certificate != nullptr) CheckRecord(arena, input, *certificate);
  Check(input.Unchanged());
  ParseArenaReset(arena);
  Check(fuzz::ArenaEmpty(arena));

  // The same bytes as the only certificate of an X.509 list.
  if (size + SIGNATURE_LIST_HEADER_SIZE + SIGNATURE_OWNER_SIZE > SIGNATURE_LISTS_MAX_SIZE) return 0;
  std::vector<std::uint8_t> list(SIGNATURE_LIST_HEADER_SIZE + SIGNATURE_OWNER_SIZE);
  std::memcpy(list.data(), &EFI_CERT_X509_GUID, sizeof EFI_CERT_X509_GUID);
  const auto listSize = static_cast<std::uint32_t>(list.size() + size);
  StoreLe32(list.data() + SIGNATURE_LIST_SIZE_OFFSET, listSize);
  StoreLe32(list.data() + SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET,
            static_cast<std::uint32_t>(SIGNATURE_OWNER_SIZE + size));
  list.insert(list.end(), data, data + size);
  fuzz::GuardedBytes value(list.data(), list.size());
  const EFI_STATUS status = ValidateSignatureLists(arena, value.data(), value.size());
  const bool acceptable = listSize >= 45 && certificate != nullptr;
  Check(status == (acceptable ? EFI_SUCCESS : EFI_INVALID_PARAMETER));
  Check(fuzz::ArenaEmpty(arena));
  Check(value.Unchanged());
  return 0;
}
