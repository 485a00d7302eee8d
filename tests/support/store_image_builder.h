// Builds store images byte by byte for tests: records, GUID table entries and the flash
// area header, each written field by field so a fixture shows exactly the fault it tests.
// It takes the layout's constants from the headers that declare them and calls none of the
// code under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/guids.h"
#include "varstore/store/store_area.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// An extended area: ExtFlags, the fields behind it, then ExtSize. With Checksum the builder
// sets the checksum flag and places one byte just before ExtSize that makes the record's
// sum 0.
struct Ext {
  std::uint8_t Flags = 0;
  Bytes Fields = {};
  bool Checksum = false;
};

// The areas this system's writer gives authenticated records.
Ext AuthHeadExt(std::uint8_t extFlags, std::uint64_t authCount, const std::array<std::uint8_t, 32>& keyHash);
Ext AuthUpdateExt(std::uint64_t authCount);

// A head record. The builder sets NVAR_REC_ASCII_NAME, NVAR_REC_INLINE_GUID and
// NVAR_REC_EXT_HEADER from the fields below; Flags carries the rest (valid, runtime, ...).
struct Head {
  std::u16string Name = {};
  EFI_GUID Guid = {};
  Bytes Data = {};
  std::uint8_t Flags = 0x80;
  bool InlineGuid = false;
  std::optional<bool> Ascii = {};              // default: 8-bit when every unit is below 0x100
  std::optional<std::uint8_t> GuidIndex = {};  // written as given, no table entry made
  std::optional<Bytes> RawName = {};           // stored name bytes as given, no NUL added
  std::optional<Ext> Extended = {};
};

// An update record: data only, chained by Next from the record before it.
struct Update {
  Bytes Data = {};
  std::uint8_t Flags = 0x88;  // valid | data only; NVAR_REC_EXT_HEADER is set with Extended
  std::optional<Ext> Extended = {};
};

class StoreImage {
 public:
  // An erased image of `size` bytes whose records begin at `firstRecord`.
  explicit StoreImage(std::size_t size, std::size_t firstRecord = 0);

  // Each writes at the cursor, moves the cursor behind it, and returns the record's offset.
  std::size_t Add(const Head& head);
  std::size_t Add(const Update& update);
  // A record whose write stopped before its Signature: header with Signature still erased.
  std::size_t AddHalfWritten(std::uint16_t size, std::uint8_t flags = 0x80);
  // Raw bytes, for spans that are no record at all.
  std::size_t AddBytes(const Bytes& bytes);

  void Link(std::size_t from, std::size_t to);  // Next of `from` = to - from
  void Retire(std::size_t at);                  // clears NVAR_REC_VALID
  void SetGuid(std::size_t index, const EFI_GUID& guid);
  // The table index of guid, adding it at the next free index when it is new.
  std::uint8_t GuidIndexOf(const EFI_GUID& guid);

  void Put(std::size_t offset, const Bytes& bytes);
  void PutLe16(std::size_t offset, std::uint16_t value);
  void PutLe24(std::size_t offset, std::uint32_t value);
  void PutLe32(std::size_t offset, std::uint32_t value);
  std::uint16_t SizeAt(std::size_t record) const;

  std::size_t Cursor() const { return cursor_; }
  std::size_t FirstRecord() const { return firstRecord_; }
  std::uint8_t* Data() { return bytes_.data(); }
  std::size_t Size() const { return bytes_.size(); }
  const Bytes& Image() const { return bytes_; }

 private:
  std::size_t Append(const Bytes& record);

  Bytes bytes_;
  std::size_t firstRecord_;
  std::size_t cursor_;
  std::vector<EFI_GUID> guids_;
};

// The flash area header: firmware-volume header and the FFS file header of the store.
struct AreaHeader {
  std::optional<std::uint64_t> FvLength = {};  // default: the image size
  std::uint32_t Signature = STORE_AREA_FV_SIGNATURE;
  std::uint16_t HeaderLength = STORE_AREA_FV_HEADER_LENGTH;
  std::uint16_t ExtHeaderOffset = 0;
  std::uint32_t ExtHeaderSize = 0;  // written at ExtHeaderOffset + 16 when there is one
  EFI_GUID FileName = NVRAM_STORE_FILE_GUID;
  std::uint8_t FileType = STORE_AREA_FILE_TYPE_RAW;
  std::optional<std::uint32_t> FileSize = {};     // default: area size - data offset
  std::uint8_t State = STORE_AREA_STORED_IN_USE;  // as stored
};

// Writes the header into `image` and returns the offset of the first record (the data offset
// and the file header behind it).
std::size_t WriteAreaHeader(Bytes& image, const AreaHeader& header);
// An erased area image with the header written and the cursor at the first record.
StoreImage AreaImage(std::size_t size, const AreaHeader& header = {});

}  // namespace fixture
