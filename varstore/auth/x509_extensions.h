// Certificate extensions: each is checked for its shape, and keyUsage and basicConstraints
// are kept in the record.
#pragma once

#include "platform/efi_types.h"
#include "varstore/auth/x509_certificate.h"
#include "varstore/auth/x509_status.h"

// The content of the [3] element: the Extensions SEQUENCE.
X509Status X509ReadExtensions(const UINT8* content, UINTN length, X509Certificate* certificate);
// The content of a basicConstraints extnValue.
X509Status X509ReadBasicConstraints(const UINT8* content, UINTN length, X509Certificate* certificate);
