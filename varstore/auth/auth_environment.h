// What the verification of an authenticated write is given by the rooms around it: the
// signature service, the store table it reads key variables from, the certificate arena, its
// two digest buffers and the Secure Boot mode tests, which the room above passes in.
#pragma once

#include "platform/efi_types.h"
#include "platform/signature_verifier.h"

struct NameCache;
struct NvramStoreTable;
struct ParseArena;

// The Secure Boot tests the verification asks; both answer false when absent.
struct AuthModeTests {
  // A PK is stored, and stored authenticated.
  bool (*IsPkEnrolled)();
  // Custom mode with a user with full access present, before the end of boot.
  bool (*IsCustomModeUserPresent)();
};

// Hold nothing between calls that anybody reads; every write overwrites them.
struct AuthDigestBuffers {
  UINT8 Variable[SIGNATURE_VERIFIER_SHA256_SIZE];   // the digest a time-based write is signed over
  UINT8 PublicKey[SIGNATURE_VERIFIER_SHA256_SIZE];  // the key digest of a count-based write
};

// The module state of authenticated writes, one per driver.
struct AuthState {
  // Bound at start-up, or by the notification when the service is installed later; absent
  // until then, and authenticated writes are refused meanwhile. Never released.
  const SIGNATURE_VERIFIER_PROTOCOL* Verifier = nullptr;
  AuthDigestBuffers Digests = {};
  const AuthModeTests* ModeTests = nullptr;
};

struct AuthEnvironment {
  const SIGNATURE_VERIFIER_PROTOCOL* Verifier;
  NvramStoreTable* Stores;
  NameCache* Cache;
  ParseArena* Arena;
  AuthDigestBuffers* Digests;
  const AuthModeTests* ModeTests;
};
