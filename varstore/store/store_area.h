// The flash area header in front of the live store's records: a firmware-volume header
// (72 bytes, or more with an extended header) and one FFS file header whose State byte
// tells this copy's state.
#pragma once

#include "platform/efi_types.h"

inline constexpr UINT32 STORE_AREA_FV_SIGNATURE = 0x4856465F;  // "_FVH"
inline constexpr UINTN STORE_AREA_OFFSET_FV_LENGTH = 32;
inline constexpr UINTN STORE_AREA_OFFSET_SIGNATURE = 40;
inline constexpr UINTN STORE_AREA_OFFSET_HEADER_LENGTH = 48;
inline constexpr UINTN STORE_AREA_OFFSET_EXT_HEADER = 52;
inline constexpr UINT16 STORE_AREA_FV_HEADER_LENGTH = 72;  // the fixed header, one block-map entry and its terminator
// The bounds an extended header must keep for the records behind it to be found.
inline constexpr UINT16 STORE_AREA_EXT_HEADER_MIN_OFFSET = 72;
inline constexpr UINT16 STORE_AREA_EXT_HEADER_MAX_OFFSET = 212;
inline constexpr UINTN STORE_AREA_EXT_HEADER_OFFSET_SIZE = 16;  // its 32-bit ExtHeaderSize
inline constexpr UINT32 STORE_AREA_EXT_HEADER_MIN_SIZE = 20;
inline constexpr UINT32 STORE_AREA_EXT_HEADER_MAX_SIZE = 160;
inline constexpr UINTN STORE_AREA_FILE_HEADER_SIZE = 24;
inline constexpr UINTN STORE_AREA_FILE_OFFSET_TYPE = 18;
inline constexpr UINTN STORE_AREA_FILE_OFFSET_SIZE = 20;
inline constexpr UINTN STORE_AREA_FILE_OFFSET_STATE = 23;
inline constexpr UINT8 STORE_AREA_FILE_TYPE_RAW = 0x01;

// PI file-state bits, as read after inverting the stored State byte.
inline constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
inline constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
inline constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr UINT8 EFI_FILE_DELETED = 0x10;
inline constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

// Stored State bytes this system programs.
inline constexpr UINT8 STORE_AREA_STORED_IN_USE = 0xF0;    // reads 0x0F
inline constexpr UINT8 STORE_AREA_STORED_BUILDING = 0xFC;  // reads 0x03
inline constexpr UINT8 STORE_AREA_STORED_RETIRED = 0xE0;   // reads 0x1F

// The readers are given the number of bytes available at area; a header that does not
// fit in them fails its checks, so no reader looks past the bytes it was handed.

// The first check of the area header that fails, in the order they are made.
enum class StoreAreaFault : UINT8 {
  None,
  TooSmall,          // fewer bytes than the fixed firmware-volume header
  Signature,         // no "_FVH"
  HeaderLength,      // HeaderLength is not STORE_AREA_FV_HEADER_LENGTH
  ExtHeaderOffset,   // ExtHeaderOffset is neither 0 nor within its bounds
  ExtHeaderCutOff,   // the extended header's size field lies past the bytes available
  ExtHeaderSize,     // ExtHeaderSize outside its bounds
  FileHeaderCutOff,  // the store file header does not fit behind the volume header
};

// With None, dataOffset (which may be null) gets the offset of the store file header;
// otherwise it gets 0.
StoreAreaFault StoreAreaCheckHeader(const UINT8* area, UINTN available, UINT32* dataOffset);
UINT32 StoreAreaDataOffset(const UINT8* area, UINTN available);
// Where the volume header puts the store file header, whether or not that header fits in
// the bytes given; 0 when the volume header fails its checks. The volume header's fields
// all lie in the first 232 bytes, so a short probe tells how many bytes an area's header
// takes (the offset plus STORE_AREA_FILE_HEADER_SIZE) before the area is read whole.
UINT32 StoreAreaFileHeaderOffset(const UINT8* area, UINTN available);
UINT8 StoreAreaState(const UINT8* area, UINTN available);
bool StoreAreaIsUsable(UINT8 state);
bool StoreAreaIsPreferred(UINT8 stateA, UINT8 stateB, bool* backupUsable);
