/*
 * Assembles NVAR records, a GUID table and the flash area header into an image that starts out as
 * erased flash. Each Add overload builds a complete record in a buffer of its own, lets Finish
 * fill in the extended area and Size, and passes it to Append, which copies it to the cursor.
 * Records grow up from the first record while GUID entries grow down from the image end. Link,
 * Retire and the Put methods then alter bytes already placed, without recomputing a checksum.
 */
#include "tests/support/store_image_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "varstore/store/nvar_record.h"

namespace fixture {
namespace {

// Writes the low `width` bytes of value, lowest first, and drops higher bits silently. at() throws
// when the field runs past the buffer.
void PutLe(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendLe(Bytes& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  PutLe(out, out.size() - width, value, width);
}

void AppendGuid(Bytes& out, const EFI_GUID& guid) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof guid);
}

bool FitsEightBit(const std::u16string& name) {
  for (char16_t unit : name) {
    if (unit >= 0x100) return false;
  }
  return true;
}

// The terminator has the width of the name's units. One-byte form keeps just the low byte of a
// unit, which matters when a test forces it on a wide name.
Bytes NameBytes(const std::u16string& name, bool ascii) {
  Bytes out;
  for (char16_t unit : name) AppendLe(out, unit, ascii ? 1 : 2);
  AppendLe(out, 0, ascii ? 1 : 2);
  return out;
}

// Header with a zero Size, filled in once the record's length is known.
Bytes RecordHeader(std::uint8_t flags) {
  Bytes out;
  AppendLe(out, NVAR_SIGNATURE, 4);
  AppendLe(out, 0, 2);
  // A new record ends its chain; Link overwrites this field when another record follows.
  AppendLe(out, NVAR_NEXT_NONE, 3);
  out.push_back(flags);
  return out;
}

// Appends the extended area and completes Size; the checksum byte is fixed last, over
// Size, Flags and everything from offset 10.
void Finish(Bytes& record, const std::optional<Ext>& ext) {
  std::size_t checksumAt = 0;
  if (ext) {
    const std::size_t start = record.size();
    record.push_back(static_cast<std::uint8_t>(ext->Flags | (ext->Checksum ? NVAR_EXT_CHECKSUM : 0)));
    record.insert(record.end(), ext->Fields.begin(), ext->Fields.end());
    if (ext->Checksum) {
      checksumAt = record.size();
      record.push_back(0);
    }
    // ExtSize counts the flags byte, the fields, the checksum byte if present, and itself. The
    // area from AuthUpdateExt gives 1 + 8 + 2 = 11.
    AppendLe(record, record.size() + 2 - start, 2);
  }
  // Size has to be final before the sum below, which includes it.
  PutLe(record, NVAR_OFFSET_SIZE, record.size(), 2);
  if (ext && ext->Checksum) {
    std::uint8_t sum = static_cast<std::uint8_t>(record[NVAR_OFFSET_SIZE] + record[NVAR_OFFSET_SIZE + 1] +
                                                 record[NVAR_OFFSET_FLAGS]);
    // The checksum byte is still 0 here, so including it changes nothing. A sum of 0x3A is stored
    // as 0xC6, and the two add up to 0 in eight bits. Next is left out, so Link can set it
    // afterwards without upsetting the sum.
    for (std::size_t i = NVAR_HEADER_SIZE; i < record.size(); ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
    record[checksumAt] = static_cast<std::uint8_t>(-sum);
  }
}

}  // namespace

// Fields become the 8-byte count followed by the 32-byte hash. Checksum stays off unless the
// caller turns it on in the result.
Ext AuthHeadExt(std::uint8_t extFlags, std::uint64_t authCount, const std::array<std::uint8_t, 32>& keyHash) {
  Ext ext{.Flags = extFlags};
  AppendLe(ext.Fields, authCount, 8);
  ext.Fields.insert(ext.Fields.end(), keyHash.begin(), keyHash.end());
  return ext;
}

Ext AuthUpdateExt(std::uint64_t authCount) {
  Ext ext;
  AppendLe(ext.Fields, authCount, 8);
  return ext;
}

StoreImage::StoreImage(std::size_t size, std::size_t firstRecord)
    : bytes_(size, 0xFF), firstRecord_(firstRecord), cursor_(firstRecord) {}

// The order in the record is fixed: header, GUID or its one-byte index, name, data, extended area.
std::size_t StoreImage::Add(const Head& head) {
  const bool ascii = head.Ascii.value_or(FitsEightBit(head.Name));
  std::uint8_t flags = head.Flags;
  if (ascii) flags |= NVAR_REC_ASCII_NAME;
  if (head.InlineGuid) flags |= NVAR_REC_INLINE_GUID;
  if (head.Extended) flags |= NVAR_REC_EXT_HEADER;
  Bytes record = RecordHeader(flags);
  if (head.InlineGuid) {
    AppendGuid(record, head.Guid);
  } else {
    // GuidIndexOf may write a new table entry into the image here, before the record itself is
    // placed.
    record.push_back(head.GuidIndex ? *head.GuidIndex : GuidIndexOf(head.Guid));
  }
  // RawName replaces the stored bytes only. The ASCII flag still follows Ascii or Name, and an
  // empty Name counts as 8-bit.
  const Bytes name = head.RawName ? *head.RawName : NameBytes(head.Name, ascii);
  record.insert(record.end(), name.begin(), name.end());
  record.insert(record.end(), head.Data.begin(), head.Data.end());
  Finish(record, head.Extended);
  return Append(record);
}

std::size_t StoreImage::Add(const Update& update) {
  // An update carries neither GUID nor name: its data begins right behind the header.
  Bytes record = RecordHeader(static_cast<std::uint8_t>(update.Flags | (update.Extended ? NVAR_REC_EXT_HEADER : 0)));
  record.insert(record.end(), update.Data.begin(), update.Data.end());
  Finish(record, update.Extended);
  return Append(record);
}

std::size_t StoreImage::AddHalfWritten(std::uint16_t size, std::uint8_t flags) {
  // Everything but Size and Flags keeps the erased value 0xFF. The size must at least reach the
  // flags byte, or at() throws.
  Bytes record(size, 0xFF);
  PutLe(record, NVAR_OFFSET_SIZE, size, 2);
  record.at(NVAR_OFFSET_FLAGS) = flags;
  return Append(record);
}

std::size_t StoreImage::AddBytes(const Bytes& bytes) { return Append(bytes); }

std::size_t StoreImage::Append(const Bytes& record) {
  // The limit is the image end, not the GUID table, so a test has to size its image to leave room
  // for the entries. On a throw neither the image nor the cursor has moved.
  if (cursor_ + record.size() > bytes_.size()) throw std::length_error("fixture record does not fit the image");
  std::copy(record.begin(), record.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  const std::size_t at = cursor_;
  cursor_ += record.size();
  return at;
}

void StoreImage::Link(std::size_t from, std::size_t to) {
  // Next holds a distance, not an offset: linking 0x40 to 0x90 stores 0x50. The target is expected
  // to lie behind the source, as only the low 24 bits are kept.
  PutLe24(from + NVAR_OFFSET_NEXT, static_cast<std::uint32_t>(to - from));
}

void StoreImage::Retire(std::size_t at) {
  bytes_.at(at + NVAR_OFFSET_FLAGS) &= static_cast<std::uint8_t>(~NVAR_REC_VALID);
}

void StoreImage::SetGuid(std::size_t index, const EFI_GUID& guid) {
  Bytes entry;
  AppendGuid(entry, guid);
  // Entry 0 fills the last 16 bytes and later entries lie below it: in a 0x200-byte image entry 0
  // is at 0x1F0 and entry 1 at 0x1E0.
  Put(bytes_.size() - EFI_GUID_SIZE * (index + 1), entry);
}

// Searches the GUIDs this method itself has added. One written through SetGuid alone is not
// remembered, so it is not found here and its slot still counts as free.
std::uint8_t StoreImage::GuidIndexOf(const EFI_GUID& guid) {
  for (std::size_t i = 0; i < guids_.size(); ++i) {
    if (std::memcmp(&guids_[i], &guid, sizeof guid) == 0) return static_cast<std::uint8_t>(i);
  }
  guids_.push_back(guid);
  SetGuid(guids_.size() - 1, guid);
  return static_cast<std::uint8_t>(guids_.size() - 1);
}

void StoreImage::Put(std::size_t offset, const Bytes& bytes) {
  if (offset + bytes.size() > bytes_.size()) throw std::out_of_range("fixture write outside the image");
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void StoreImage::PutLe16(std::size_t offset, std::uint16_t value) { PutLe(bytes_, offset, value, 2); }
void StoreImage::PutLe24(std::size_t offset, std::uint32_t value) { PutLe(bytes_, offset, value, 3); }
void StoreImage::PutLe32(std::size_t offset, std::uint32_t value) { PutLe(bytes_, offset, value, 4); }

std::uint16_t StoreImage::SizeAt(std::size_t record) const {
  return static_cast<std::uint16_t>(bytes_.at(record + NVAR_OFFSET_SIZE) |
                                    (bytes_.at(record + NVAR_OFFSET_SIZE + 1) << 8));
}

std::size_t WriteAreaHeader(Bytes& image, const AreaHeader& header) {
  // With an extended header the file header starts at the next multiple of 8 behind it: offset
  // 0x60 and size 0x14 end at 0x74, giving 0x78.
  const std::size_t dataOffset = header.ExtHeaderOffset == 0
                                     ? STORE_AREA_FV_HEADER_LENGTH
                                     : (header.ExtHeaderOffset + header.ExtHeaderSize + 7) / 8 * 8;
  const std::size_t first = dataOffset + STORE_AREA_FILE_HEADER_SIZE;
  if (image.size() < first) throw std::length_error("area header does not fit the image");
  // The image is normally erased to 0xFF, so the header span is zeroed first; header fields not
  // written below then read as 0.
  std::fill(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(first), 0x00);
  PutLe(image, STORE_AREA_OFFSET_FV_LENGTH, header.FvLength.value_or(image.size()), 8);
  PutLe(image, STORE_AREA_OFFSET_SIGNATURE, header.Signature, 4);
  PutLe(image, STORE_AREA_OFFSET_HEADER_LENGTH, header.HeaderLength, 2);
  PutLe(image, STORE_AREA_OFFSET_EXT_HEADER, header.ExtHeaderOffset, 2);
  if (header.ExtHeaderOffset != 0) {
    PutLe(image, header.ExtHeaderOffset + STORE_AREA_EXT_HEADER_OFFSET_SIZE, header.ExtHeaderSize, 4);
  }
  Bytes name;
  AppendGuid(name, header.FileName);
  std::memcpy(image.data() + dataOffset, name.data(), name.size());
  image[dataOffset + STORE_AREA_FILE_OFFSET_TYPE] = header.FileType;
  // The field is three bytes wide, so a larger size loses its upper bits.
  PutLe(image, dataOffset + STORE_AREA_FILE_OFFSET_SIZE,
        header.FileSize.value_or(static_cast<std::uint32_t>(image.size() - dataOffset)), 3);
  image[dataOffset + STORE_AREA_FILE_OFFSET_STATE] = header.State;
  return first;
}

StoreImage AreaImage(std::size_t size, const AreaHeader& header) {
  // The header is written into a buffer of the full size because the default lengths come from
  // that size. Just the header bytes are then copied into the StoreImage, which is erased already.
  Bytes bytes(size, 0xFF);
  const std::size_t first = WriteAreaHeader(bytes, header);
  StoreImage image(size, first);
  image.Put(0, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first)));
  return image;
}

}  // namespace fixture
