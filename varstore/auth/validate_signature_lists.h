// The check a signature-list value passes before it is stored in PK, KEK or a signature
// database.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/auth/parse_arena.h"

// EFI_SUCCESS when `data` holds at least one acceptable list and every list it holds is
// acceptable: one of the nine signature types, no SignatureHeader, 45 to 0x30000 bytes,
// whole entries of at least an owner's size, and, for an X.509 list, a first certificate
// that parses. Bytes too few for the list they begin (a header cut short included) end the
// value; they are tolerated behind a good list. EFI_SECURITY_VIOLATION for no data, more
// than 0x30000 bytes or no complete first list; EFI_INVALID_PARAMETER for a list refused.
// The arena is emptied around every certificate parse and holds nothing afterwards.
EFI_STATUS ValidateSignatureLists(ParseArena* arena, const UINT8* data, UINTN size);
