// The descriptor of one store image, and the primitives that walk it.
//
// Layout of a store image: records from Image + HeaderSize upwards, erased bytes (0xFF),
// and the GUID table growing downwards from the image end (entry 0 = the last 16 bytes).
// The boot-time driver shares this descriptor's layout: keep the field order.
#pragma once

#include <cstddef>

#include "platform/efi_types.h"

struct FlashOps;

inline constexpr UINT8 NVRAM_STORE_NON_VOLATILE = 0x01;
inline constexpr UINT8 NVRAM_STORE_DEFAULTS = 0x02;
inline constexpr UINT8 NVRAM_STORE_HIDE_SHADOWED = 0x04;
inline constexpr UINT8 NVRAM_STORE_DEFAULTS_FLAGS =
    NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_DEFAULTS | NVRAM_STORE_HIDE_SHADOWED;

inline constexpr UINTN NVRAM_GUID_TABLE_MAX = 256;

struct NvramStore {
  UINT8* Image = nullptr;
  UINT64 ImageSize = 0;
  UINT8* GuidTableTop = nullptr;
  UINT8* RecordsEnd = nullptr;
  UINT8* FirstRecord = nullptr;
  UINT16 GuidCount = 0;
  UINT16 LastRecordSize = 0;
  UINT8* LastFound = nullptr;
  UINT8 StoreFlags = 0;
  UINT32 HeaderSize = 0;
  FlashOps* Ops = nullptr;
};

void NvramStoreInit(NvramStore* store);
UINT8* NvramFirstVariable(const NvramStore* store);
UINT8* NvramNextRecord(const UINT8* record, const NvramStore* store);
UINT8* NvramNextVariable(const UINT8* record, const NvramStore* store);
// NvramNextRecord and NvramNextVariable of a record the caller has just found well-formed,
// which is not checked again.
UINT8* NvramNextRecordAfter(const UINT8* record, const NvramStore* store);
UINT8* NvramNextVariableAfter(const UINT8* record, const NvramStore* store);
// The Size by which the walk steps over bytes at `at` that are not a record (a damaged or
// half-written record), or 0 where the walk ends there: a Size below 11 or 0xFFFF, or one
// that would reach past RecordsEnd.
UINT16 NvramDamagedSpanSize(const UINT8* at, const NvramStore* store);
void NvramFindFreeSpace(NvramStore* store);
bool NvramStoreTailIntact(const NvramStore* store);
NvramStore* NvramOpenDefaultsStore(const CHAR16* name, const NvramStore* live, NvramStore* out);

static_assert(offsetof(NvramStore, ImageSize) == 8);
static_assert(offsetof(NvramStore, GuidTableTop) == 16);
static_assert(offsetof(NvramStore, RecordsEnd) == 24);
static_assert(offsetof(NvramStore, FirstRecord) == 32);
static_assert(offsetof(NvramStore, GuidCount) == 40);
static_assert(offsetof(NvramStore, LastRecordSize) == 42);
static_assert(offsetof(NvramStore, LastFound) == 48);
static_assert(offsetof(NvramStore, StoreFlags) == 56);
static_assert(offsetof(NvramStore, HeaderSize) == 60);
static_assert(offsetof(NvramStore, Ops) == 64);
static_assert(sizeof(NvramStore) == 72);
