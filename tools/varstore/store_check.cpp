/*
 * Examines a variable store image and collects findings, each with its offset in the image, the
 * store it belongs to and a description. The image is taken as a bare store, one area or two
 * areas; with two, the area that start-up would choose is the one examined. An area's header is
 * judged first, since it tells where the records begin, then the records are walked, then the free
 * space behind them, and finally the default stores found through the live one. The walk relies on
 * the driver's own store functions, so it sees records as the driver does.
 */
#include "tools/varstore/store_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tools/varstore/text.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_area.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

namespace tool {
namespace {

constexpr std::size_t FILE_HEADER_SIZE = STORE_AREA_FILE_HEADER_SIZE;

std::string Hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// Pads to two digits, so a flag byte of 7 prints as 0x07.
std::string Hex2(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", value);
  return buf;
}

// Erased flash reads as 0xFF. An empty range counts as erased.
bool Erased(const UINT8* p, std::size_t size) {
  return std::all_of(p, p + size, [](UINT8 b) { return b == 0xFF; });
}

// The length is tested first, so the signature is not read from a range too short for the header.
bool HasFvSignature(const UINT8* area, std::size_t size) {
  return size >= STORE_AREA_FV_HEADER_LENGTH &&
         LoadLe32(area + STORE_AREA_OFFSET_SIGNATURE) == STORE_AREA_FV_SIGNATURE;
}

std::uint64_t FvLength(const UINT8* area) { return LoadLe64(area + STORE_AREA_OFFSET_FV_LENGTH); }

std::uint64_t ImageEnd(const NvramStore& store) { return store.ImageSize; }

// Why the bytes at `at` are not a well-formed record, in words.
std::string WhyNotARecord(const UINT8* at, const NvramStore& store) {
  switch (NvarCheckRecord(at, &store)) {
    case NvarRecordFault::None:
      break;
    case NvarRecordFault::NoRoom:
      return "too few bytes left for a record";
    case NvarRecordFault::Unfinished:
      return "a record whose write did not finish (Signature still erased)";
    case NvarRecordFault::Signature:
      return "Signature " + Hex(LoadLe32(at + NVAR_OFFSET_SIGNATURE)) + " is not \"NVAR\"";
    case NvarRecordFault::FlagsErased:
      return "Flags 0xff";
    case NvarRecordFault::Size:
      return "Size " + std::to_string(LoadLe16(at + NVAR_OFFSET_SIZE)) + " is no record size";
    case NvarRecordFault::PastRecordsEnd:
      return "Size " + std::to_string(LoadLe16(at + NVAR_OFFSET_SIZE)) + " reaches past the used part";
    case NvarRecordFault::Next:
      return "Next " + Hex(LoadLe24(at + NVAR_OFFSET_NEXT)) +
             " points into the record itself, backwards or past the used part";
    case NvarRecordFault::Checksum:
      return "its checksum does not sum to 0";
  }
  return "it is a record";
}

}  // namespace

// Guesses the layout: 0 for a bare store that starts with a record, else 1 or 2 areas. Two areas
// need a volume header whose FvLength is exactly half the image. An image of 0x40000 bytes with
// FvLength 0x20000 and an erased second half counts as 2; with FvLength 0x40000 it counts as 1.
unsigned StoreImageAreaCount(std::span<const std::uint8_t> image) {
  const UINT8* p = image.data();
  const std::size_t size = image.size();
  if (size >= 4 && LoadLe32(p) == NVAR_SIGNATURE) return 0;
  const std::size_t half = size / 2;
  // For an empty image both halves are empty and count as erased, but the signature tests fail, so
  // the answer is 1 and CheckAreas reports the size.
  const bool secondIsArea = size % 2 == 0 && (Erased(p + half, half) || HasFvSignature(p + half, half));
  if (secondIsArea && HasFvSignature(p, size) && FvLength(p) == half) return 2;
  // When the first half has lost its signature, the second half's header can still prove the
  // split.
  if (size % 2 == 0 && !HasFvSignature(p, size) && HasFvSignature(p + half, half) && FvLength(p + half) == half) {
    return 2;
  }
  return 1;
}

namespace {

// Identity of a variable within one store. The name's encoding is part of it, so an ASCII name and
// a UTF-16 name with the same characters count as two variables.
struct StoredVariableKey {
  bool ascii;
  std::u16string name;
  std::string guid;
  bool operator<(const StoredVariableKey& o) const {
    return std::tie(ascii, name, guid) < std::tie(o.ascii, o.name, o.guid);
  }
};

// Runs one check over an image it refers to but does not own, so the image must outlive it. Run
// moves the findings out, which makes a Checker good for a single run.
class Checker {
 public:
  explicit Checker(std::vector<std::uint8_t>& image) : image_(image) {}

  std::vector<CheckFinding> Run(std::optional<unsigned> areas) {
    const unsigned count = areas ? *areas : StoreImageAreaCount(image_);
    if (count == 0) {
      CheckBareImage();
    } else {
      CheckAreas(count);
    }
    // Findings arise in the order of the checks, not of the image. The stable sort puts them by
    // offset and keeps those at the same offset in the order they were found.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const CheckFinding& a, const CheckFinding& b) { return a.offset < b.offset; });
    return std::move(findings_);
  }

 private:
  // The position must point into the image, because the offset is its distance from the image's
  // first byte.
  void Add(const UINT8* at, const std::string& store, const std::string& what) {
    findings_.push_back({static_cast<std::uint64_t>(at - image_.data()), store, what});
  }

  void CheckBareImage() {
    if (image_.size() < EFI_GUID_SIZE) {
      Add(image_.data(), "store", std::to_string(image_.size()) + " bytes cannot hold a store");
      return;
    }
    // A bare image has no area header: HeaderSize stays 0 from the initialisation, so its records
    // start at the first byte.
    NvramStore store{};
    store.Image = image_.data();
    store.ImageSize = image_.size();
    store.StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
    CheckStoreWithDefaults(store, "store");
  }

  void CheckAreas(unsigned count) {
    // The count cannot be 0 here, as Run sends that case to CheckBareImage. It must not exceed 2,
    // the length of the arrays below.
    const std::size_t areaSize = image_.size() / count;
    if (image_.size() % count != 0 || areaSize == 0) {
      Add(image_.data(), "main",
          "the image of " + std::to_string(image_.size()) + " bytes is not " + std::to_string(count) +
              " areas of one size");
      return;
    }
    const char* names[] = {"main", "backup"};
    UINT8 states[2] = {EFI_FILE_HEADER_INVALID, EFI_FILE_HEADER_INVALID};
    bool erased[2] = {true, true};
    for (unsigned i = 0; i < count; ++i) {
      UINT8* area = image_.data() + i * areaSize;
      erased[i] = Erased(area, areaSize);
      states[i] = StoreAreaState(area, areaSize);
    }
    if (count == 1) {
      // A wholly erased single area is no finding. Its state still has to be judged, since no
      // choice between areas has done so.
      if (!erased[0]) CheckArea(0, areaSize, names[0], states[0], true);
      return;
    }
    bool backupUsable = false;
    const bool mainPreferred = StoreAreaIsPreferred(states[0], states[1], &backupUsable);
    if (!mainPreferred && !backupUsable) {
      // Two erased areas are simply a blank image; the finding is for areas that hold something
      // and yet cannot be used.
      if (!erased[0] || !erased[1]) {
        Add(image_.data(), "main", "neither area is usable: start-up builds an empty store");
      }
      return;
    }
    // If main is not preferred, the test above has already made sure that the backup is usable.
    // The other area is not examined, so damage there gives no finding.
    const unsigned inUse = mainPreferred ? 0 : 1;
    CheckArea(inUse, areaSize, names[inUse], states[inUse], false);
  }

  // Judges the header of one area and, when start-up can load it, its stores.
  void CheckArea(unsigned index, std::size_t size, const char* name, UINT8 state, bool judgeState) {
    UINT8* area = image_.data() + index * size;
    const UINT32 dataOffset = CheckAreaHeader(area, size, name);
    if (dataOffset == 0) return;
    if (judgeState && !StoreAreaIsUsable(state)) {
      // The message shows the State byte as stored beside the value StoreAreaState made of it,
      // because the two can differ.
      const UINT8 stored = area[dataOffset + STORE_AREA_FILE_OFFSET_STATE];
      Add(area + dataOffset + STORE_AREA_FILE_OFFSET_STATE, name,
          "State " + Hex2(stored) + " reads " + Hex2(state) +
              ", which is not usable: start-up will not load the area");
      return;
    }
    // The store spans the whole area, and HeaderSize covers the volume headers and the file header
    // together, so the first record lies right behind the file header.
    NvramStore live{};
    live.Image = area;
    live.ImageSize = size;
    live.HeaderSize = dataOffset + static_cast<UINT32>(FILE_HEADER_SIZE);
    live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
    CheckStoreWithDefaults(live, name);
  }

  // The data offset, or 0 when the header is too damaged for the records to be found.
  UINT32 CheckAreaHeader(UINT8* area, std::size_t size, const char* name) {
    UINT32 dataOffset = 0;
    const StoreAreaFault fault = StoreAreaCheckHeader(area, size, &dataOffset);
    if (fault != StoreAreaFault::None) {
      AddHeaderFault(area, size, name, fault);
      return 0;
    }
    // A wrong FvLength is reported but does not stop the check; the later steps use the area's
    // real size.
    if (FvLength(area) != size) {
      Add(area + STORE_AREA_OFFSET_FV_LENGTH, name,
          "FvLength " + Hex(FvLength(area)) + " is not the area size " + Hex(size));
    }
    CheckFileHeader(area, size, dataOffset, name);
    return dataOffset;
  }

  // Puts each finding at the header field that caused it, or at the area's start when the area is
  // too small.
  void AddHeaderFault(const UINT8* area, std::size_t size, const char* name, StoreAreaFault fault) {
    // Only the faults found past the fixed header read its fields.
    auto extOffset = [area] { return LoadLe16(area + STORE_AREA_OFFSET_EXT_HEADER); };
    switch (fault) {
      case StoreAreaFault::None:
        return;
      case StoreAreaFault::TooSmall:
        Add(area, name, "an area of " + std::to_string(size) + " bytes cannot hold the area header");
        return;
      case StoreAreaFault::Signature:
        Add(area + STORE_AREA_OFFSET_SIGNATURE, name, "the area header has no \"_FVH\" signature");
        return;
      case StoreAreaFault::HeaderLength:
        Add(area + STORE_AREA_OFFSET_HEADER_LENGTH, name,
            "HeaderLength " + std::to_string(LoadLe16(area + STORE_AREA_OFFSET_HEADER_LENGTH)) + " is not " +
                std::to_string(STORE_AREA_FV_HEADER_LENGTH));
        return;
      case StoreAreaFault::ExtHeaderOffset:
        Add(area + STORE_AREA_OFFSET_EXT_HEADER, name,
            "ExtHeaderOffset " + std::to_string(extOffset()) + " lies outside " +
                std::to_string(STORE_AREA_EXT_HEADER_MIN_OFFSET) + " to " +
                std::to_string(STORE_AREA_EXT_HEADER_MAX_OFFSET));
        return;
      case StoreAreaFault::ExtHeaderCutOff:
        Add(area + STORE_AREA_OFFSET_EXT_HEADER, name, "the extended header does not fit the area");
        return;
      case StoreAreaFault::ExtHeaderSize: {
        const UINT8* field = area + extOffset() + STORE_AREA_EXT_HEADER_OFFSET_SIZE;
        Add(field, name,
            "ExtHeaderSize " + std::to_string(LoadLe32(field)) + " lies outside " +
                std::to_string(STORE_AREA_EXT_HEADER_MIN_SIZE) + " to " +
                std::to_string(STORE_AREA_EXT_HEADER_MAX_SIZE));
        return;
      }
      case StoreAreaFault::FileHeaderCutOff:
        Add(area, name, "the area is too small for its header and the store file header");
        return;
    }
  }

  // The driver gives an erased area only the volume fields and the State byte, so a file
  // Name, Type or Size still erased is an area this system created; only one programmed
  // with another value is wrong.
  void CheckFileHeader(UINT8* area, std::size_t size, UINT32 dataOffset, const char* name) {
    UINT8* file = area + dataOffset;
    if (!Erased(file, EFI_GUID_SIZE) && std::memcmp(file, &NVRAM_STORE_FILE_GUID, EFI_GUID_SIZE) != 0) {
      Add(file, name, "the file Name " + GuidToText(file) + " is not the store file's");
    }
    const UINT8 type = file[STORE_AREA_FILE_OFFSET_TYPE];
    if (type != 0xFF && type != STORE_AREA_FILE_TYPE_RAW) {
      Add(file + STORE_AREA_FILE_OFFSET_TYPE, name, "the file Type " + Hex2(type) + " is not 0x01 (raw)");
    }
    // The size is a 24-bit field, so still erased it reads 0xFFFFFF. A programmed size must run
    // from the file header to the area's end: an area of 0x20000 bytes with the file header at
    // 0x60 needs 0x1ffa0.
    const UINT32 fileSize = LoadLe24(file + STORE_AREA_FILE_OFFSET_SIZE);
    if (fileSize != 0xFFFFFF && fileSize != size - dataOffset) {
      Add(file + STORE_AREA_FILE_OFFSET_SIZE, name,
          "the file Size " + Hex(fileSize) + " is not the rest of the area " + Hex(size - dataOffset));
    }
  }

  void CheckStoreWithDefaults(NvramStore& store, const std::string& name) {
    // Both calls must come before the checks, which take RecordsEnd and GuidCount from the store.
    // The default stores are opened through this same store, so it has to be ready for them too.
    NvramStoreInit(&store);
    NvramFindFreeSpace(&store);
    CheckStore(store, name, "the store reads as empty");
    for (const CHAR16* defaults : {NVRAM_STD_DEFAULTS_NAME, NVRAM_MFG_DEFAULTS_NAME}) {
      CheckDefaultStore(store, defaults);
    }
  }

  void CheckDefaultStore(const NvramStore& live, const CHAR16* defaultsName) {
    const std::string name = Utf16ToDisplay(defaultsName);
    NvramStore defaults{};
    // A default store that is absent or empty is no finding.
    if (NvramOpenDefaultsStore(defaultsName, &live, &defaults) == nullptr || defaults.ImageSize == 0) return;
    if (defaults.ImageSize < EFI_GUID_SIZE) {
      Add(defaults.Image, name,
          "the default store's " + std::to_string(defaults.ImageSize) + " bytes cannot hold a GUID table entry");
      return;
    }
    NvramFindFreeSpace(&defaults);
    CheckStore(defaults, name, "the default store does not open");
  }

  void CheckStore(const NvramStore& store, const std::string& name, const std::string& emptyWhat) {
    UINT8* first = store.Image + store.HeaderSize;
    const std::uint64_t available = store.ImageSize - store.HeaderSize;
    // No used part means that not even the first record was accepted. If the space is not erased,
    // something is there that the store cannot read.
    if (store.RecordsEnd == first) {
      // With RecordsEnd at the first record, a record there would be judged to have no room. A
      // copy whose used part reaches to the image's end lets the real fault be named instead.
      NvramStore whole = store;
      whole.RecordsEnd = store.Image + store.ImageSize;
      if (!Erased(first, available))
        Add(first, name, emptyWhat + ": at its first record, " + WhyNotARecord(first, whole));
      return;
    }
    CheckRecords(store, name);
    CheckFreeSpace(store, name);
  }

  void CheckRecords(const NvramStore& store, const std::string& name) {
    // The set belongs to one walk, so a variable that is both in the live store and in a default
    // store is not reported as a duplicate.
    std::set<StoredVariableKey> live;
    for (UINT8* r = store.Image + store.HeaderSize; r < store.RecordsEnd;) {
      if (NvarIsRecord(r, &store)) {
        CheckRecord(r, store, name, live);
        r += LoadLe16(r + NVAR_OFFSET_SIZE);
        continue;
      }
      // The driver's own function says how many damaged bytes to step over. Zero means there is no
      // way past them, and going on would loop at the same place.
      const UINT16 span = NvramDamagedSpanSize(r, &store);
      if (span == 0) {
        Add(r, name, "the walk stops here: " + WhyNotARecord(r, store));
        return;
      }
      Add(r, name, "a damaged span of " + std::to_string(span) + " bytes: " + WhyNotARecord(r, store));
      r += span;
    }
  }

  void CheckRecord(const UINT8* r, const NvramStore& store, const std::string& name,
                   std::set<StoredVariableKey>& live) {
    const UINT8 flags = r[NVAR_OFFSET_FLAGS];
    // A record without the data-only flag is a head: it carries the variable's name and GUID. An
    // update carries data alone, so the GUID and duplicate checks do not apply to it.
    const bool head = (flags & NVAR_REC_DATA_ONLY) == 0;
    if (head && (flags & NVAR_REC_INLINE_GUID) == 0) CheckGuidIndex(r, store, name);
    const NvarBodyFault body = NvarCheckBody(r, &store);
    // Without a terminated name the rest of the record cannot be located, so the link and
    // duplicate checks are skipped as well.
    if (body == NvarBodyFault::NameUnterminated) {
      Add(r, name, "the name has no NUL inside the record");
      return;
    }
    AddBodyFault(r, name, head, body);
    CheckLink(r, store, name);
    // A head whose valid flag is cleared is no longer live and may share its name and GUID with a
    // later one.
    if (head && (flags & NVAR_REC_VALID) != 0) CheckLiveOnce(r, store, name, live);
  }

  // The byte behind the record header is an index into the GUID table, which grows downward from
  // the image's end. Index 0 is the last 16 bytes; index 2 starts 48 bytes before the end, so at
  // least 48 bytes must lie between the used part and the end. An entry needing more would overlap
  // the records.
  void CheckGuidIndex(const UINT8* r, const NvramStore& store, const std::string& name) {
    const std::uint64_t index = r[NVAR_HEADER_SIZE];
    const std::uint64_t free = ImageEnd(store) - static_cast<std::uint64_t>(store.RecordsEnd - store.Image);
    if (EFI_GUID_SIZE * (index + 1) > free) {
      Add(r + NVAR_HEADER_SIZE, name, "GUID index " + std::to_string(index) + " lies beyond the GUID table");
      return;
    }
    const UINT8* entry = store.Image + store.ImageSize - EFI_GUID_SIZE * (index + 1);
    if (Erased(entry, EFI_GUID_SIZE)) {
      Add(r + NVAR_HEADER_SIZE, name, "GUID index " + std::to_string(index) + " names an erased GUID table entry");
    }
  }

  void AddBodyFault(const UINT8* r, const std::string& name, bool head, NvarBodyFault fault) {
    // The last two bytes of a record give the size of its extended area: in a record of 40 bytes
    // they are bytes 38 and 39. They are read before the fault is looked at, so the record's Size
    // must already have been accepted, as CheckRecords does.
    const UINT8* extSizeField = r + LoadLe16(r + NVAR_OFFSET_SIZE) - 2;
    const std::string area = "an extended area of " + std::to_string(LoadLe16(extSizeField)) + " bytes";
    switch (fault) {
      case NvarBodyFault::None:
      case NvarBodyFault::NotARecord:
      case NvarBodyFault::NameUnterminated:
        return;
      case NvarBodyFault::ExtendedAreaMisfit:
        Add(extSizeField, name, area + " does not fit the record");
        return;
      case NvarBodyFault::AuthWithoutExtendedArea:
        Add(r + NVAR_OFFSET_FLAGS, name, "an authenticated record without an extended area");
        return;
      case NvarBodyFault::AuthFieldsMisfit:
        Add(extSizeField, name,
            area + " is too small for the authentication fields (" +
                std::to_string(head ? NVAR_EXT_SIZE_AUTH_HEAD : NVAR_EXT_SIZE_AUTH_UPDATE) + ")");
        return;
    }
  }

  void CheckLink(const UINT8* r, const NvramStore& store, const std::string& name) {
    // Next counts from the start of this record, not of the store: a record at 0x100 with Next
    // 0x40 links to 0x140. The message gives the target as an image offset, to match the findings.
    const UINT32 next = LoadLe24(r + NVAR_OFFSET_NEXT);
    if (next == NVAR_NEXT_NONE) return;
    const UINT8* target = r + next;
    const std::string where = Hex(static_cast<std::uint64_t>(target - image_.data()));
    if (!NvarIsRecord(target, &store)) {
      Add(r + NVAR_OFFSET_NEXT, name, "the link to " + where + " goes nowhere: no record there");
    } else if ((target[NVAR_OFFSET_FLAGS] & NVAR_REC_DATA_ONLY) == 0) {
      Add(r + NVAR_OFFSET_NEXT, name, "the link to " + where + " leads to a head record, not an update");
    }
  }

  void CheckLiveOnce(const UINT8* r, const NvramStore& store, const std::string& name,
                     std::set<StoredVariableKey>& live) {
    std::u16string units(LoadLe16(r + NVAR_OFFSET_SIZE), u'\0');  // a name has fewer units than its record bytes
    UINTN copied = 0;
    const UINT8* guid = NvarGetGuid(r, &store);
    // Without a GUID or a readable name there is no key to compare, so the record is left out.
    if (guid == nullptr || !NvarNamePrefix(r, &store, units.data(), units.size(), &copied)) return;
    units.resize(copied);
    StoredVariableKey key{(r[NVAR_OFFSET_FLAGS] & NVAR_REC_ASCII_NAME) != 0, units, GuidToText(guid)};
    // The insert fails when the key is already there, so the first live record passes and each
    // later one is reported.
    if (!live.insert(key).second) {
      Add(r, name, "the variable " + Utf16ToDisplay(units) + "-" + key.guid + " is live a second time");
    }
  }

  // From the end of the used part to the GUID table every byte is erased.
  void CheckFreeSpace(const NvramStore& store, const std::string& name) {
    // Both sizes are tested before they are used: the first test keeps the subtraction from
    // wrapping, and the second keeps the start of the table from falling below the used part.
    const std::uint64_t used = static_cast<std::uint64_t>(store.RecordsEnd - store.Image);
    const std::uint64_t table = EFI_GUID_SIZE * store.GuidCount;
    if (used > ImageEnd(store) || table > ImageEnd(store) - used) return;  // an index finding says why
    const UINT8* from = store.RecordsEnd;
    const UINT8* to = store.Image + store.ImageSize - table;
    const UINT8* dirty = std::find_if(from, to, [](UINT8 b) { return b != 0xFF; });
    if (dirty == to) return;
    // A new GUID is programmed into its table entry before the record that first uses it, so
    // a write cut in between leaves an entry that no record counts into the table.
    if (static_cast<std::size_t>(to - from) >= EFI_GUID_SIZE && dirty >= to - EFI_GUID_SIZE) {
      // Since dirty is the first byte not erased, finding it in the last 16 bytes before the table
      // means that the rest of the free space is erased. Entries 0 to GuidCount - 1 are in use, so
      // this next one down has the number GuidCount.
      Add(to - EFI_GUID_SIZE, name,
          "GUID table entry " + std::to_string(store.GuidCount) +
              " is programmed but no record uses it: a write that did not finish left it");
      return;
    }
    // Counts the programmed bytes alone, not the length of the stretch, which may have erased
    // bytes in between.
    const auto count = std::count_if(dirty, to, [](UINT8 b) { return b != 0xFF; });
    Add(dirty, name,
        "the free space is not erased: " + CountOf(static_cast<std::uint64_t>(count), "byte", "bytes") +
            " up to the GUID table");
    static constexpr UINT8 SIGNATURE[] = {'N', 'V', 'A', 'R'};
    // A record signature in this stretch points to data behind the place where the walk ended. The
    // search can start at dirty because the bytes before it are erased.
    const UINT8* lost = std::search(dirty, to, std::begin(SIGNATURE), std::end(SIGNATURE));
    if (lost != to) Add(lost, name, "a record lies beyond the end of the walk: the store does not see it");
  }

  std::vector<std::uint8_t>& image_;
  std::vector<CheckFinding> findings_;
};

}  // namespace

// Takes the request by value, so the checker works on its own image, which lives until the run is
// over. The stores need a writable pointer into it.
std::vector<CheckFinding> CheckStoreImage(CheckRequest request) {
  Checker checker(request.image);
  return checker.Run(request.areas);
}

// Keeps the order of the findings; with none, the output still has a "findings" key with an empty
// array.
Json FindingsToJson(const std::vector<CheckFinding>& findings) {
  Json list = Json::MakeArray();
  for (const CheckFinding& f : findings) {
    Json item = Json::MakeObject();
    item.Set("offset", f.offset);
    item.Set("store", f.store);
    item.Set("what", f.what);
    list.Push(std::move(item));
  }
  Json out = Json::MakeObject();
  out.Set("findings", std::move(list));
  return out;
}

std::string FindingsAsText(const std::vector<CheckFinding>& findings) {
  if (findings.empty()) return "no findings\n";
  std::string out;
  char line[64];
  for (const CheckFinding& f : findings) {
    // Pads the offset to six digits and the store name to 11 columns, so 0x1a0 prints as 0x0001a0.
    // The description is appended outside the fixed buffer, so its length is not limited by it.
    std::snprintf(line, sizeof line, "0x%06llx  %-11s  ", static_cast<unsigned long long>(f.offset), f.store.c_str());
    out += line + f.what + "\n";
  }
  return out;
}

}  // namespace tool
