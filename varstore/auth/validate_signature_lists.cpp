#include "varstore/auth/validate_signature_lists.h"

#include "platform/guids.h"
#include "varstore/auth/signature_list.h"
#include "varstore/auth/x509_certificate.h"

namespace {

constexpr UINT32 SIGNATURE_LIST_MIN_SIZE = 45;

// The signature types a key variable may hold, in the order they are compared.
constexpr const EFI_GUID* ACCEPTED_TYPES[] = {
    &EFI_CERT_X509_SHA256_GUID,    &EFI_CERT_X509_SHA384_GUID,  &EFI_CERT_X509_SHA512_GUID,
    &EFI_CERT_SHA256_GUID,         &EFI_CERT_X509_GUID,         &EFI_CERT_RSA2048_GUID,
    &EFI_CERT_RSA2048_SHA256_GUID, &EFI_CERT_RSA2048_SHA1_GUID, &EFI_CERT_EXTERNAL_MANAGEMENT_GUID,
};

bool TypeAccepted(const SignatureList* list) {
  for (const EFI_GUID* type : ACCEPTED_TYPES) {
    if (SignatureListHasType(list, type)) return true;
  }
  return false;
}

// An entry smaller than its SignatureOwner has no SignatureData to compare or parse: its
// SignatureSize - 16 would wrap around to a length far beyond the list.
bool ShapeAccepted(const SignatureList* list) {
  return list->ListSize >= SIGNATURE_LIST_MIN_SIZE && list->ListSize <= SIGNATURE_LISTS_MAX_SIZE &&
         list->HeaderSize == 0 && list->SignatureSize >= SIGNATURE_OWNER_SIZE &&
         (list->ListSize - SIGNATURE_LIST_HEADER_SIZE) % list->SignatureSize == 0;
}

// Only the first certificate of an X.509 list is parsed, and nothing of it is kept.
bool FirstCertificateParses(ParseArena* arena, const SignatureList* list) {
  ParseArenaReset(arena);
  const UINTN first = SignatureListEntryOffset(list, 0) + SIGNATURE_OWNER_SIZE;
  const bool parsed =
      ParseX509Certificate(arena, list->List + first, list->SignatureSize - SIGNATURE_OWNER_SIZE) != nullptr;
  ParseArenaReset(arena);
  return parsed;
}

}  // namespace

EFI_STATUS ValidateSignatureLists(ParseArena* arena, const UINT8* data, UINTN size) {
  if (data == nullptr || size == 0 || size > SIGNATURE_LISTS_MAX_SIZE) return EFI_SECURITY_VIOLATION;
  EFI_STATUS status = EFI_SECURITY_VIOLATION;
  while (size > 0) {
    // Fewer bytes than a header cannot begin an acceptable list (those need 45), so they are
    // read as a list cut short: tolerated behind a good list, refused on their own.
    if (size < SIGNATURE_LIST_HEADER_SIZE) return status;
    const SignatureList list = SignatureListLoad(data);
    if (size < list.ListSize) return status;
    if (!TypeAccepted(&list) || !ShapeAccepted(&list)) return EFI_INVALID_PARAMETER;
    if (SignatureListHasType(&list, &EFI_CERT_X509_GUID) && !FirstCertificateParses(arena, &list)) {
      return EFI_INVALID_PARAMETER;
    }
    data += list.ListSize;
    size -= list.ListSize;
    status = EFI_SUCCESS;
  }
  return status;
}
