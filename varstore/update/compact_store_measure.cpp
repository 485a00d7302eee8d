#include "varstore/update/compact_store_measure.h"

#include <algorithm>

#include "platform/efi_guid.h"
#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/working_copy.h"

namespace {

// The copy as far as its size goes. Copy is the working copy's own descriptor over its own
// scratch image, as CompactStore makes it; its GUID table is filled as the writer fills it
// (so the writer's GUID lookup and space rule answer for it), while its RecordsEnd only moves
// by the length each record would have.
struct MeasureRun {
  const NvramStore* Source = nullptr;
  ScratchPool* Scratch = nullptr;
  NvramStore Copy = {};
  CHAR16* Names = nullptr;        // the copy's name buffer
  UINT8* Value = nullptr;         // its value buffer, taken when the first variable is copied
  ReclaimIndex* Index = nullptr;  // the variables met so far; null: found by walking the source
  UINT32 SlotMask = 0;
  // Bit i: the copy's table holds the GUID of the source's table entry i, which is the same
  // GUID for every record that names that entry.
  UINT8 KnownGuids[NVRAM_GUID_TABLE_MAX / 8] = {};
};

// Where a record that names its GUID by index keeps the copy's knowledge of it; null for an
// inline GUID.
UINT8* KnownBit(MeasureRun* run, const UINT8* record, UINT8* bit) {
  if ((record[NVAR_OFFSET_FLAGS] & NVAR_REC_INLINE_GUID) != 0) return nullptr;
  const UINT8 entry = record[NVAR_HEADER_SIZE];
  *bit = static_cast<UINT8>(1u << (entry % 8));
  return &run->KnownGuids[entry / 8];
}

UINT32 VariableHash(const NvarHeadSummary& name) {
  const UINT64 folded = LoadLe64(name.Guid) ^ (LoadLe64(name.Guid + 8) * 0x9E3779B97F4A7C15ull);
  const UINT32 hash = (name.NameHash ^ static_cast<UINT32>(folded ^ (folded >> 32))) * 16777619u;
  return hash ^ (hash >> 15);
}

// The name and GUID as the copy's enumeration hands them to the copy.
const CHAR16* NameOut(MeasureRun* run, const UINT8* record, const NvarHeadSummary& name, EFI_GUID* guid) {
  UINTN copied = 0;
  NvarNamePrefix(record, run->Source, run->Names, name.Characters, &copied);
  run->Names[name.Characters] = 0;
  MemCopy(guid, name.Guid, EFI_GUID_SIZE);
  return run->Names;
}

// The copy reads every variable from the first record of its name and GUID and passes over
// the later ones, as the destination then holds it.
bool FirstByWalk(MeasureRun* run, const UINT8* record, const NvarHeadSummary& name) {
  EFI_GUID guid;
  const CHAR16* units = NameOut(run, record, name, &guid);
  return NvramFindInStore(units, &guid, run->Source, nullptr) == record;
}

// The working copy CreateWorkingCopy makes for the compaction, with the same refusals. An
// erased image holds no record, so the copy's records end where they start and its GUID table
// is empty; the image itself is not erased, as only the table entries the measure adds are
// ever read back from it.
EFI_STATUS OpenCopy(MeasureRun* run) {
  const NvramStore* source = run->Source;
  if (source->HeaderSize > source->ImageSize) return EFI_OUT_OF_RESOURCES;
  UINT8* image = ScratchTake(run->Scratch, source->ImageSize);
  if (image == nullptr) return EFI_OUT_OF_RESOURCES;
  NvramStore& copy = run->Copy;
  copy = NvramStore{};
  copy.Image = image;
  copy.ImageSize = source->ImageSize;
  copy.StoreFlags = source->StoreFlags;
  copy.Ops = WorkingCopyOps();
  copy.HeaderSize = source->HeaderSize;
  copy.FirstRecord = image + source->HeaderSize;
  copy.RecordsEnd = copy.FirstRecord;
  copy.GuidTableTop = copy.ImageSize >= EFI_GUID_SIZE ? image + copy.ImageSize - EFI_GUID_SIZE : image;
  return EFI_SUCCESS;
}

// The index keeps each variable's first record (Source) and its hash. Its slots are not
// cleared: a slot written in an earlier run names an entry past Used, or one filed under
// another slot, and so reads as empty, while a slot written in this run names the last entry
// filed under it, whose chain is this run's.
void OpenIndex(MeasureRun* run) {
  ReclaimIndex* index = &run->Scratch->Index;
  if (index->Capacity == 0) return;
  index->Used = 0;
  run->Index = index;
  run->SlotMask = index->SlotMask;
}

UINT32 ChainOf(const MeasureRun* run, UINT32 hash) {
  const ReclaimIndex& index = *run->Index;
  const UINT32 n = index.Slots[hash & run->SlotMask];
  if (n == 0 || n > index.Used) return 0;
  return ((index.Entries[n - 1].Hash ^ hash) & run->SlotMask) == 0 ? n : 0;
}

// An index that runs out of entries leaves the rest to the walk.
bool FirstOfItsName(MeasureRun* run, const UINT8* record, const NvarHeadSummary& name) {
  ReclaimIndex* index = run->Index;
  if (index == nullptr) return FirstByWalk(run, record, name);
  const UINT32 hash = VariableHash(name);
  const UINT32 chain = ChainOf(run, hash);
  const CHAR16* units = nullptr;
  EFI_GUID guid;
  for (UINT32 n = chain; n != 0; n = index->Entries[n - 1].Next) {
    const ReclaimIndexEntry& entry = index->Entries[n - 1];
    if (entry.Hash != hash) continue;
    if (units == nullptr) units = NameOut(run, record, name, &guid);
    if (NvarMatchName(run->Source->Image + entry.Source - 1, units, &guid, run->Source, nullptr)) return false;
  }
  if (index->Used >= index->Capacity) {
    run->Index = nullptr;
    return FirstByWalk(run, record, name);
  }
  ReclaimIndexEntry& added = index->Entries[index->Used];
  added.Next = chain;
  added.Source = static_cast<UINT32>(record - run->Source->Image) + 1;
  added.Destination = 0;
  added.Hash = hash;
  index->Slots[hash & run->SlotMask] = ++index->Used;
  return true;
}

bool GuidKnownInCopy(MeasureRun* run, const UINT8* record, const UINT8* guidBytes) {
  UINT8 bit = 0;
  UINT8* known = KnownBit(run, record, &bit);
  if (known != nullptr && (*known & bit) != 0) return true;
  EFI_GUID guid;
  MemCopy(&guid, guidBytes, EFI_GUID_SIZE);
  if (NvramFindGuidIndex(&run->Copy, &guid) == run->Copy.GuidCount) return false;
  if (known != nullptr) *known |= bit;
  return true;
}

// CopyVariable of a variable the copy does not hold yet: its value buffer, the read of its
// current value, then the writer's length and space rule; a success moves the copy's end.
EFI_STATUS AddCopy(MeasureRun* run, const UINT8* record, const NvarHeadSummary& name) {
  const NvramStore* source = run->Source;
  if (run->Value == nullptr) {
    run->Value = ScratchTake(run->Scratch, source->ImageSize);
    if (run->Value == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  if (name.Data == nullptr) return EFI_ABORTED;
  const UINT8 flags = record[NVAR_OFFSET_FLAGS];
  UINT32 attributes = 0;
  if ((flags & NVAR_REC_AUTH) != 0) NvarGetAttributes(record, source, &attributes);

  NvramStore& copy = run->Copy;
  const bool known = GuidKnownInCopy(run, record, name.Guid);
  const NvarHeadLayout layout = NvarHeadRecordLayout({.PriorInlineGuid = (flags & NVAR_REC_INLINE_GUID) != 0,
                                                      .GuidCount = copy.GuidCount,
                                                      .GuidKnown = known,
                                                      .NameCharacters = name.Characters,
                                                      .NarrowName = name.Narrow,
                                                      .DataSize = name.DataSize,
                                                      .Authenticated = (attributes & NVAR_EXT_AUTH_MASK) != 0});
  if (layout.Length == 0 || !NvramRecordFits(&copy, layout.Length, !known)) return EFI_OUT_OF_RESOURCES;
  if (!layout.InlineGuid && !known) {
    MemCopy(copy.GuidTableTop - EFI_GUID_SIZE * UINTN{copy.GuidCount}, name.Guid, EFI_GUID_SIZE);
    ++copy.GuidCount;
    UINT8 bit = 0;
    UINT8* knownBit = KnownBit(run, record, &bit);
    if (knownBit != nullptr) *knownBit |= bit;
  }
  copy.RecordsEnd += layout.Length;
  return EFI_SUCCESS;
}

// The variables in the order the copy's enumeration hands them out: every live head record
// whose name (not empty, its NUL inside the record) and GUID can be handed out.
EFI_STATUS MeasureVariables(MeasureRun* run) {
  const NvramStore* source = run->Source;
  for (const UINT8* at = NvramFirstVariable(source); at != nullptr; at = NvramNextVariableAfter(at, source)) {
    NvarHeadSummary name;
    if (!NvarSummariseHead(at, source, &name) || name.Characters == 0) continue;
    // The enumeration hands the name out in UTF-16 into a buffer of the store's size.
    if (sizeof(CHAR16) * (name.Characters + 1) > source->ImageSize) return EFI_BUFFER_TOO_SMALL;
    if (!FirstOfItsName(run, at, name)) continue;
    const EFI_STATUS status = AddCopy(run, at, name);
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MeasureCompactStore(ScratchPool* scratch, const NvramStore* store, CompactStoreMeasure* measure) {
  MeasureRun run;
  run.Source = store;
  run.Scratch = scratch;
  EFI_STATUS status = OpenCopy(&run);
  if (EfiError(status)) return status;
  run.Names = reinterpret_cast<CHAR16*>(ScratchTake(scratch, std::max<UINT64>(store->ImageSize, sizeof(CHAR16))));
  if (run.Names == nullptr) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    OpenIndex(&run);
    status = MeasureVariables(&run);
  }
  if (!EfiError(status)) {
    measure->RecordsEnd = static_cast<UINT64>(run.Copy.RecordsEnd - run.Copy.Image);
    measure->GuidCount = run.Copy.GuidCount;
  }
  ScratchRelease(scratch, run.Value);
  ScratchRelease(scratch, run.Names);
  ScratchRelease(scratch, run.Copy.Image);
  return status;
}
