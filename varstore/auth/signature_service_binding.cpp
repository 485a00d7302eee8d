/*
 * Fills a caller's slot with the signature verifier's interface, or arranges to be told when it
 * appears.
 */
#include "varstore/auth/signature_service_binding.h"

#include "platform/guids.h"

EFI_STATUS SignatureServiceLocate(const EFI_SMM_SYSTEM_TABLE2* smst, const SIGNATURE_VERIFIER_PROTOCOL** slot) {
  if (smst == nullptr || smst->SmmLocateProtocol == nullptr || slot == nullptr) return EFI_NOT_FOUND;
  void* interface = nullptr;
  const EFI_STATUS status = smst->SmmLocateProtocol(&SIGNATURE_VERIFIER_GUID, nullptr, &interface);
  if (EfiError(status)) return status;
  // The slot is written only with a non-null interface, so a failed attempt leaves its content as
  // it was.
  if (interface == nullptr) return EFI_NOT_FOUND;
  *slot = static_cast<const SIGNATURE_VERIFIER_PROTOCOL*>(interface);
  return EFI_SUCCESS;
}

EFI_STATUS SignatureServiceBind(const EFI_SMM_SYSTEM_TABLE2* smst, const SIGNATURE_VERIFIER_PROTOCOL** slot,
                                EFI_SMM_NOTIFY_FN notify) {
  // Any failure to locate, not just EFI_NOT_FOUND, leads to the registration.
  if (!EfiError(SignatureServiceLocate(smst, slot))) return EFI_SUCCESS;
  if (smst == nullptr || smst->SmmRegisterProtocolNotify == nullptr || notify == nullptr) return EFI_NOT_FOUND;
  void* registration = nullptr;
  // Success here can mean that the slot is still unfilled; the registration token is not kept.
  return smst->SmmRegisterProtocolNotify(&SIGNATURE_VERIFIER_GUID, notify, &registration);
}
