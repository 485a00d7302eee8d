// Finding the signature service: at start-up when it is installed already, otherwise through
// a protocol notification when it is installed later.
#pragma once

#include "platform/efi_status.h"
#include "platform/signature_verifier.h"
#include "platform/smm_system_table.h"

// SmmLocateProtocol into *slot; its status (EFI_NOT_FOUND without an SMM services table).
EFI_STATUS SignatureServiceLocate(const EFI_SMM_SYSTEM_TABLE2* smst, const SIGNATURE_VERIFIER_PROTOCOL** slot);

// Locates the service now, or registers `notify` (which locates it into the same slot) for
// its installation. The status of the registration when it is not installed yet.
EFI_STATUS SignatureServiceBind(const EFI_SMM_SYSTEM_TABLE2* smst, const SIGNATURE_VERIFIER_PROTOCOL** slot,
                                EFI_SMM_NOTIFY_FN notify);
