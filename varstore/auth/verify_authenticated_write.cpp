#include "varstore/auth/verify_authenticated_write.h"

#include "platform/variable_attributes.h"

namespace {

inline constexpr UINT32 AUTH_COUNT_BASED = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 AUTH_TIME_BASED = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 AUTH_BITS = AUTH_COUNT_BASED | AUTH_TIME_BASED;

}  // namespace

EFI_STATUS VerifyAuthenticatedWrite(const AuthEnvironment& env, AuthWriteRequest* request) {
  if (request == nullptr || request->AuthInfo == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 attributes = request->Attributes;
  // New count-based variables are not accepted; the kind survives only where it is stored.
  if ((attributes & AUTH_COUNT_BASED) != 0) return EFI_UNSUPPORTED;
  const UINT32 stored = request->AuthInfo->Attributes & AUTH_BITS;
  if (stored == 0 && (attributes & AUTH_BITS) == 0) return EFI_SUCCESS;
  if (stored != 0 && attributes != 0 && (stored & attributes) == 0) return EFI_SECURITY_VIOLATION;
  // An authenticated variable is deleted only by a signed descriptor without payload.
  if (request->DataSize == 0 || request->Data == nullptr) return EFI_SECURITY_VIOLATION;
  if (env.Verifier == nullptr) return EFI_UNSUPPORTED;
  const UINT32 combined = attributes | stored;
  if ((combined & AUTH_TIME_BASED) != 0) return VerifyTimeBasedWrite(env, request, combined);
  return VerifyCountBasedWrite(env, request, combined);
}
