/*
 * Converts between a list of variables and an EDK2 firmware volume made of a volume header, an
 * authenticated variable store and a fault-tolerant-write working block. InterchangeEdk2Parse
 * works from the outside in, so that each length is bounded before anything is read through it; it
 * then walks the records, keeps one live copy of each variable and notes the volume's shape.
 * InterchangeEdk2Build lays out the same structure from variables and a shape. Both use the same
 * offsets and checksum helpers, so a change to one of these affects reading and writing alike.
 */
#include "tools/varstore/interchange_edk2.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/little_endian.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// Firmware volume header (PI): ZeroVector[16], FileSystemGuid, FvLength, Signature,
// Attributes, HeaderLength, Checksum, ExtHeaderOffset, Reserved, Revision, block map.
constexpr std::size_t FV_FILE_SYSTEM_GUID = 16;
constexpr std::size_t FV_LENGTH = 32;
constexpr std::size_t FV_SIGNATURE = 40;
constexpr std::size_t FV_ATTRIBUTES = 44;
constexpr std::size_t FV_HEADER_LENGTH = 48;
constexpr std::size_t FV_CHECKSUM = 50;
constexpr std::size_t FV_REVISION = 55;
constexpr std::size_t FV_BLOCK_MAP = 56;
constexpr std::size_t FV_HEADER_SIZE = 72;                // one block-map entry and its terminator
constexpr std::uint32_t FV_SIGNATURE_VALUE = 0x4856465F;  // "_FVH"
constexpr std::uint32_t FV_ATTRIBUTES_VALUE = 0x0004FEFF;
constexpr std::uint8_t FV_REVISION_VALUE = 2;
constexpr std::uint32_t FV_BLOCK_SIZE = 0x1000;
constexpr std::uint8_t FV_FILE_SYSTEM[16] = {0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C,
                                             0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50};

// Variable store header: Signature GUID, Size, Format, State, 6 reserved bytes.
constexpr std::size_t STORE_HEADER_SIZE = 28;
constexpr std::size_t STORE_SIZE = 16;
constexpr std::size_t STORE_FORMAT = 20;
constexpr std::size_t STORE_STATE = 21;
constexpr std::uint8_t STORE_FORMATTED = 0x5A;
constexpr std::uint8_t STORE_HEALTHY = 0xFE;
constexpr std::uint8_t STORE_AUTHENTICATED[16] = {0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43,
                                                  0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92};

// Authenticated variable header.
constexpr std::size_t VAR_HEADER_SIZE = 60;
// Offsets count from the start of a record. The name follows the 60-byte header and the data
// follows the name without a gap; only the next record is aligned.
constexpr std::size_t VAR_STATE = 2;
constexpr std::size_t VAR_ATTRIBUTES = 4;
constexpr std::size_t VAR_TIME_STAMP = 16;
constexpr std::size_t VAR_NAME_SIZE = 36;
constexpr std::size_t VAR_DATA_SIZE = 40;
constexpr std::size_t VAR_GUID = 44;
constexpr std::uint16_t VAR_START_ID = 0x55AA;
constexpr std::uint8_t VAR_ADDED = 0x3F;
constexpr std::uint8_t VAR_ADDED_IN_DELETION = 0x3E;  // live until a 0x3F copy follows

// Fault-tolerant-write working block header: Signature GUID, Crc, state byte, 3 reserved
// bytes, WriteQueueSize. Its CRC32 covers the 32 header bytes with Crc and the state byte
// read as erased, so a block whose valid bit is programmed later keeps its CRC.
constexpr std::size_t FTW_HEADER_SIZE = 32;
constexpr std::size_t FTW_CRC = 16;
constexpr std::size_t FTW_STATE = 20;
constexpr std::size_t FTW_QUEUE_SIZE = 24;
constexpr std::uint8_t FTW_VALID = 0xFE;
constexpr std::uint8_t FTW_SIGNATURE[16] = {0x2B, 0x29, 0x58, 0x9E, 0x68, 0x7C, 0x7D, 0x49,
                                            0xA0, 0xCE, 0x65, 0x00, 0xFD, 0x9F, 0x1B, 0x95};

std::string At(std::uint64_t offset) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "offset 0x%llx: ", static_cast<unsigned long long>(offset));
  return buf;
}

// Rounds up to a multiple of four: 171 becomes 172, and 172 stays.
std::uint64_t Align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// Adds the header's 36 little-endian words modulo 0x10000. A header with a correct checksum field
// sums to zero, which the parser tests; the builder calls this while the field is still zero.
std::uint16_t HeaderSum(const std::uint8_t* header) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < FV_HEADER_SIZE; i += 2) sum = static_cast<std::uint16_t>(sum + LoadLe16(header + i));
  return sum;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Works on a copy with both fields set to 0xFF, so the result is the same before and after the CRC
// and the state byte are written.
std::uint32_t WorkingBlockCrc(const std::uint8_t* header) {
  std::uint8_t copy[FTW_HEADER_SIZE];
  std::memcpy(copy, header, sizeof copy);
  std::memset(copy + FTW_CRC, 0xFF, 4);
  copy[FTW_STATE] = 0xFF;
  return Crc32(copy, sizeof copy);
}

// The state stays beside the variable because the choice between copies is made only after the
// whole store has been walked.
struct Found {
  InterchangeVariable variable;
  std::uint8_t state = 0;
};

// Drops the variables collected so far, so a failed parse hands out no partial list. The shape may
// already be filled in by then; the error text is what marks the failure.
std::string Refuse(InterchangeParse& parse, std::uint64_t offset, const std::string& what) {
  parse.variables.clear();
  parse.error = At(offset) + what;
  return parse.error;
}

}  // namespace

Edk2Parse InterchangeEdk2Parse(const std::vector<std::uint8_t>& bytes) {
  Edk2Parse out;
  InterchangeParse& p = out.parse;
  const std::uint8_t* b = bytes.data();
  // The fixed-offset header reads below rely on this test.
  if (bytes.size() < FV_HEADER_SIZE) {
    Refuse(p, 0, "the file is shorter than a firmware volume header");
    return out;
  }
  if (LoadLe32(b + FV_SIGNATURE) != FV_SIGNATURE_VALUE) {
    Refuse(p, FV_SIGNATURE, "no \"_FVH\" signature");
    return out;
  }
  if (std::memcmp(b + FV_FILE_SYSTEM_GUID, FV_FILE_SYSTEM, 16) != 0) {
    Refuse(p, FV_FILE_SYSTEM_GUID,
           "not a variable store volume (file system " + GuidToText(b + FV_FILE_SYSTEM_GUID) + ")");
    return out;
  }
  const std::uint64_t volumeSize = LoadLe64(b + FV_LENGTH);
  // A file longer than its volume is accepted; the bytes past FvLength are not looked at.
  if (volumeSize > bytes.size() || volumeSize < FV_HEADER_SIZE) {
    Refuse(p, FV_LENGTH,
           "FvLength " + std::to_string(volumeSize) + " does not fit the file of " + std::to_string(bytes.size()) +
               " bytes");
    return out;
  }
  const std::uint16_t headerLength = LoadLe16(b + FV_HEADER_LENGTH);
  // HeaderSum covers exactly 72 bytes, so a header with a longer block map could not be verified
  // by it.
  if (headerLength != FV_HEADER_SIZE) {
    Refuse(p, FV_HEADER_LENGTH, "HeaderLength " + std::to_string(headerLength) + " is not 72");
    return out;
  }
  if (HeaderSum(b) != 0) {
    Refuse(p, FV_CHECKSUM, "the header checksum does not sum to zero");
    return out;
  }
  const std::uint64_t storeAt = headerLength;
  // The subtraction cannot wrap, as the volume is known to hold at least the 72 header bytes.
  if (volumeSize - storeAt < STORE_HEADER_SIZE) {
    Refuse(p, storeAt, "no room for the variable store header");
    return out;
  }
  const std::uint8_t* store = b + storeAt;
  if (std::memcmp(store, STORE_AUTHENTICATED, 16) != 0) {
    Refuse(p, storeAt, "the variable store is not of authenticated headers (" + GuidToText(store) + ")");
    return out;
  }
  const std::uint32_t storeSize = LoadLe32(store + STORE_SIZE);
  // Compares with the room left instead of adding, and from here on storeEnd lies inside the
  // volume.
  if (storeSize < STORE_HEADER_SIZE || storeSize > volumeSize - storeAt) {
    Refuse(p, storeAt + STORE_SIZE, "store size " + std::to_string(storeSize) + " does not fit the volume");
    return out;
  }
  if (store[STORE_FORMAT] != STORE_FORMATTED || store[STORE_STATE] != STORE_HEALTHY) {
    Refuse(p, storeAt + STORE_FORMAT, "the store is not formatted and healthy");
    return out;
  }
  out.shape.volumeSize = volumeSize;
  out.shape.storeSize = storeSize;
  const std::uint64_t storeEnd = storeAt + storeSize;
  // Rounds the store's end up to a block. A store of 0xDFB8 bytes at 0x48 ends at 0xE000, so the
  // search below starts there and the default working block is the one after it, 0xF000. The
  // default stands when no working block is found.
  const std::uint64_t blockAfterStore = (storeEnd + FV_BLOCK_SIZE - 1) / FV_BLOCK_SIZE * FV_BLOCK_SIZE;
  out.shape.workingBlock = blockAfterStore + FV_BLOCK_SIZE;

  std::vector<Found> found;
  std::uint64_t at = Align4(storeAt + STORE_HEADER_SIZE);
  // Space at the end that is too short for a record header ends the walk without an error.
  while (at + VAR_HEADER_SIZE <= storeEnd) {
    const std::uint8_t* h = b + at;
    const std::uint16_t startId = LoadLe16(h);
    // Erased flash reads as 0xFF, so this value marks the end of the records.
    if (startId == 0xFFFF) break;
    if (startId != VAR_START_ID) {
      Refuse(p, at, "no variable header (StartId 0x" + HexLower(h + 1, 1) + HexLower(h, 1) + ")");
      return out;
    }
    const std::uint32_t nameSize = LoadLe32(h + VAR_NAME_SIZE);
    const std::uint32_t dataSize = LoadLe32(h + VAR_DATA_SIZE);
    const std::uint64_t room = storeEnd - at - VAR_HEADER_SIZE;
    // The data size is compared with what the name leaves over, so two large 32-bit sizes cannot
    // overflow a sum. Records in other states are checked as well, since their sizes lead to the
    // next record.
    if (nameSize > room || dataSize > room - nameSize) {
      Refuse(p, at + VAR_NAME_SIZE,
             "NameSize " + std::to_string(nameSize) + " and DataSize " + std::to_string(dataSize) +
                 " reach past the store");
      return out;
    }
    const std::uint8_t state = h[VAR_STATE];
    if (state == VAR_ADDED || state == VAR_ADDED_IN_DELETION) {
      const std::uint8_t* name = h + VAR_HEADER_SIZE;
      // The size test must come first, as the last name unit is read at nameSize - 2.
      if (nameSize < 2 || nameSize % 2 != 0 || LoadLe16(name + nameSize - 2) != 0) {
        Refuse(p, at + VAR_HEADER_SIZE, "the name is not UTF-16 ending in its NUL");
        return out;
      }
      Found f;
      f.state = state;
      // Stops before the closing NUL: a NameSize of 10 gives the units at 0, 2, 4 and 6.
      for (std::uint32_t i = 0; i + 2 < nameSize; i += 2) {
        const char16_t unit = static_cast<char16_t>(LoadLe16(name + i));
        if (unit == 0) {
          Refuse(p, at + VAR_HEADER_SIZE + i, "the name holds a NUL before its end");
          return out;
        }
        f.variable.variable.Name.push_back(unit);
      }
      std::memcpy(&f.variable.variable.Guid, h + VAR_GUID, sizeof(EFI_GUID));
      f.variable.attributes = LoadLe32(h + VAR_ATTRIBUTES);
      f.variable.data.assign(name + nameSize, name + nameSize + dataSize);
      // For other variables the time is left unset, whatever the field holds.
      if (IsTimeBasedAuthenticated(f.variable.attributes)) {
        EfiTimeBytes t;
        std::memcpy(t.data(), h + VAR_TIME_STAMP, t.size());
        f.variable.time = t;
      }
      found.push_back(std::move(f));
    }
    // The first record is at 100; with a 10-byte name and 1 byte of data it ends at 171, so the
    // next one starts at 172.
    at = Align4(at + VAR_HEADER_SIZE + nameSize + dataSize);
  }
  // A copy marked for deletion stands only until its replacement is complete.
  std::map<std::tuple<std::u16string, std::string>, std::size_t> live;
  // For copies with the same name and GUID, a 0x3F copy replaces any earlier one, while a 0x3E
  // copy replaces only another 0x3E copy. So 0x3E then 0x3F yields the second, and 0x3F then 0x3E
  // keeps the first.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto key = std::make_tuple(found[i].variable.variable.Name, GuidToText(found[i].variable.variable.Guid));
    auto it = live.find(key);
    if (it == live.end()) {
      live.emplace(key, i);
    } else if (found[i].state == VAR_ADDED || found[it->second].state != VAR_ADDED) {
      it->second = i;
    }
  }
  std::vector<std::size_t> order;
  for (const auto& [key, index] : live) order.push_back(index);
  // The map is ordered by name and GUID; sorting the indexes brings back the order of the records
  // in the store.
  std::sort(order.begin(), order.end());
  for (std::size_t i : order) p.variables.push_back(std::move(found[i].variable));

  // The working block after the store: found by its signature at a block boundary.
  for (std::uint64_t w = blockAfterStore; w + FTW_HEADER_SIZE <= volumeSize; w += FV_BLOCK_SIZE) {
    // Blocks without the signature are passed over, and the first one that has it ends the search.
    // From then on a bad CRC or queue size refuses the whole volume instead of trying later
    // blocks.
    if (std::memcmp(b + w, FTW_SIGNATURE, 16) != 0) continue;
    if (LoadLe32(b + w + FTW_CRC) != WorkingBlockCrc(b + w)) {
      Refuse(p, w + FTW_CRC, "the working block's CRC32 does not match");
      return out;
    }
    const std::uint64_t queue = LoadLe64(b + w + FTW_QUEUE_SIZE);
    if (queue > volumeSize - w - FTW_HEADER_SIZE) {
      Refuse(p, w + FTW_QUEUE_SIZE, "the working block's write queue reaches past the volume");
      return out;
    }
    out.shape.workingBlock = w;
    // The size includes the 32-byte header, which the builder takes off again when it stores the
    // queue size.
    out.shape.workingBlockSize = FTW_HEADER_SIZE + queue;
    break;
  }
  return out;
}

std::vector<std::uint8_t> InterchangeEdk2Build(const std::vector<InterchangeVariable>& variables,
                                               const Edk2VolumeShape& shape, std::string* error) {
  const std::uint64_t storeAt = FV_HEADER_SIZE;
  // The parts must lie in the order header, store, working block without overlapping. A shape that
  // fails gives an empty vector and an error.
  if (shape.volumeSize % FV_BLOCK_SIZE != 0 || shape.storeSize < STORE_HEADER_SIZE ||
      storeAt + shape.storeSize > shape.workingBlock || shape.workingBlockSize < FTW_HEADER_SIZE ||
      shape.workingBlock + shape.workingBlockSize > shape.volumeSize) {
    *error = "the volume's parts do not fit one another";
    return {};
  }
  // Whatever is not written later stays 0xFF like erased flash. The parser depends on this to find
  // the end of the variables.
  std::vector<std::uint8_t> v(shape.volumeSize, 0xFF);
  std::uint8_t* b = v.data();
  // The header is the exception and starts as zeros, which supplies the reserved fields, the block
  // map's terminator and the zero checksum field needed for the sum.
  std::memset(b, 0, FV_HEADER_SIZE);
  std::memcpy(b + FV_FILE_SYSTEM_GUID, FV_FILE_SYSTEM, 16);
  StoreLe64(b + FV_LENGTH, shape.volumeSize);
  StoreLe32(b + FV_SIGNATURE, FV_SIGNATURE_VALUE);
  StoreLe32(b + FV_ATTRIBUTES, FV_ATTRIBUTES_VALUE);
  StoreLe16(b + FV_HEADER_LENGTH, FV_HEADER_SIZE);
  b[FV_REVISION] = FV_REVISION_VALUE;
  // One map entry covers the volume: 0x10000 bytes are 16 blocks of 0x1000.
  StoreLe32(b + FV_BLOCK_MAP, static_cast<std::uint32_t>(shape.volumeSize / FV_BLOCK_SIZE));
  StoreLe32(b + FV_BLOCK_MAP + 4, FV_BLOCK_SIZE);
  // Must follow all other header writes. A sum of 0x1234 gives 0xEDCC, and a sum of 0 gives
  // 0x10000, which the cast turns into 0.
  StoreLe16(b + FV_CHECKSUM, static_cast<std::uint16_t>(0x10000 - HeaderSum(b)));

  std::uint8_t* store = b + storeAt;
  std::memcpy(store, STORE_AUTHENTICATED, 16);
  StoreLe32(store + STORE_SIZE, shape.storeSize);
  store[STORE_FORMAT] = STORE_FORMATTED;
  store[STORE_STATE] = STORE_HEALTHY;
  std::memset(store + STORE_STATE + 1, 0, STORE_HEADER_SIZE - STORE_STATE - 1);

  const std::uint64_t storeEnd = storeAt + shape.storeSize;
  std::uint64_t at = Align4(storeAt + STORE_HEADER_SIZE);
  for (const InterchangeVariable& var : variables) {
    // Counts the closing NUL, so a name of four units takes 10 bytes.
    const std::uint64_t nameSize = 2 * (var.variable.Name.size() + 1);
    const std::uint64_t size = VAR_HEADER_SIZE + nameSize + var.data.size();
    // Aligning can move `at` up to three bytes past the store's end, so that is tested before the
    // subtraction, which would otherwise wrap.
    if (at > storeEnd || size > storeEnd - at) {
      *error = "the variables do not fit the volume's store of " + std::to_string(shape.storeSize) + " bytes";
      return {};
    }
    std::uint8_t* h = b + at;
    std::memset(h, 0, VAR_HEADER_SIZE);
    StoreLe16(h, VAR_START_ID);
    h[VAR_STATE] = VAR_ADDED;
    StoreLe32(h + VAR_ATTRIBUTES, var.attributes);
    // Without a time, or for other attributes, the field keeps the zeros set above.
    if (IsTimeBasedAuthenticated(var.attributes) && var.time) std::memcpy(h + VAR_TIME_STAMP, var.time->data(), 16);
    StoreLe32(h + VAR_NAME_SIZE, static_cast<std::uint32_t>(nameSize));
    StoreLe32(h + VAR_DATA_SIZE, static_cast<std::uint32_t>(var.data.size()));
    std::memcpy(h + VAR_GUID, &var.variable.Guid, sizeof(EFI_GUID));
    for (std::size_t i = 0; i < var.variable.Name.size(); ++i)
      StoreLe16(h + VAR_HEADER_SIZE + 2 * i, var.variable.Name[i]);
    StoreLe16(h + VAR_HEADER_SIZE + nameSize - 2, 0);
    if (!var.data.empty()) std::memcpy(h + VAR_HEADER_SIZE + nameSize, var.data.data(), var.data.size());
    at = Align4(at + size);
  }

  std::uint8_t* w = b + shape.workingBlock;
  std::memcpy(w, FTW_SIGNATURE, 16);
  StoreLe64(w + FTW_QUEUE_SIZE, shape.workingBlockSize - FTW_HEADER_SIZE);
  // The queue size is covered by the CRC and has to be stored before it; the state byte is read as
  // 0xFF either way and can be set afterwards.
  StoreLe32(w + FTW_CRC, WorkingBlockCrc(w));
  w[FTW_STATE] = FTW_VALID;
  return v;
}

}  // namespace tool
