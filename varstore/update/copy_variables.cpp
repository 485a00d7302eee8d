#include "varstore/update/copy_variables.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/flash_backed_ops.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/scratch_pool.h"

// What a copy knows of its two stores without walking them. It can answer only while the
// destination's walk reaches its end (so a record appended there is the walk's last) and
// every record the copy wrote is where the writer appends; anything else (a failed write,
// which may re-read the image from flash, or an index too small) sends the rest of the copy
// back to the walk.
struct ReclaimCopyRun {
  ReclaimIndex* Index = nullptr;
  NvramStore* Source = nullptr;
  NvramStore* Destination = nullptr;
  bool Answers = false;
  UINT32 SlotMask = 0;  // the part of the index's slots this run uses
  // The destination's image takes each program as given, so what the copy wrote is what it
  // holds (FlashOpsImageTakesPrograms; the operations keep their roles for a whole copy).
  bool DestinationTakesPrograms = false;
};

namespace {

// Asked with a zero-sized buffer, a store that holds the variable answers
// EFI_BUFFER_TOO_SMALL, or EFI_SUCCESS when the variable's value is empty. Both mean the
// destination holds it: copying an empty variable again would leave a second head record
// behind the first, which a later delete of the first would bring back to life.
bool DestinationHolds(const CHAR16* name, const EFI_GUID* guid, NvramStore* destination) {
  UINTN size = 0;
  const EFI_STATUS status = NvramGetVariableInStore(name, guid, nullptr, &size, nullptr, destination, nullptr);
  return status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS;
}

bool CopyGoesOn(EFI_STATUS status) {
  return status == EFI_SUCCESS || status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED;
}

// What the index knows of one name and GUID.
struct ReclaimKnown {
  UINT32 Hash = 0;
  ReclaimIndexEntry* Entry = nullptr;  // the entry that holds the source record, or a match
  const UINT8* SourceFirst = nullptr;  // the source's first record of it, in walk order
  UINTN SourceLength = 0;
  const UINT8* DestinationFirst = nullptr;  // the destination's first record of it
  UINTN DestinationLength = 0;
};

// The index's own hash of a name and GUID, over the name's units (8-bit characters widened),
// so a record and the name copied out of it hash alike.
inline constexpr UINT32 RECLAIM_HASH_START = 2166136261u;
UINT32 HashUnit(UINT32 hash, CHAR16 unit) { return (hash ^ unit) * 16777619u; }
UINT32 HashGuid(UINT32 hash, const void* guid) {
  const UINT8* bytes = static_cast<const UINT8*>(guid);
  constexpr UINT64 MIX = 0x9E3779B97F4A7C15ull;
  UINT64 h = (UINT64{hash} ^ LoadLe64(bytes)) * MIX;
  h = (h ^ (h >> 29) ^ LoadLe64(bytes + 8)) * MIX;
  return static_cast<UINT32>(h >> 32);
}
UINT32 HashOf(const CHAR16* name, const EFI_GUID* guid) {
  UINT32 h = RECLAIM_HASH_START;
  for (UINTN i = 0; name[i] != 0; ++i) h = HashUnit(h, name[i]);
  return HashGuid(h, guid);
}
UINT32 HashOf(const NvarHeadView& view) {
  UINT32 h = RECLAIM_HASH_START;
  NvarForEachHeadUnit(view, [&](CHAR16 unit, UINTN) { h = HashUnit(h, unit); });
  return HashGuid(h, view.Guid);
}

const UINT8* At(const NvramStore* store, UINT32 offset) { return offset == 0 ? nullptr : store->Image + offset - 1; }
UINT32 OffsetOf(const NvramStore* store, const UINT8* record) {
  return static_cast<UINT32>(record - store->Image) + 1;
}

// The slots are not cleared between runs: a slot names an entry of this run only if that
// entry is one of this run's (below Used) and hashes to the slot, and an entry this run put
// in a slot always hashes to it. So a slot this run never used reads as empty, and one it
// used names the last entry it put there.
UINT32 ChainHead(const ReclaimCopyRun* run, UINT32 slot) {
  const ReclaimIndex& index = *run->Index;
  const UINT32 n = index.Slots[slot];
  return n != 0 && n <= index.Used && (index.Entries[n - 1].Hash & run->SlotMask) == slot ? n : 0;
}

[[gnu::always_inline]] inline bool AddEntry(ReclaimCopyRun* run, UINT32 hash, UINT32 source, UINT32 destination, ReclaimIndexEntry** added) {
  ReclaimIndex& index = *run->Index;
  if (index.Used >= index.Capacity) return false;
  ReclaimIndexEntry& entry = index.Entries[index.Used];
  const UINT32 slot = hash & run->SlotMask;
  entry = ReclaimIndexEntry{ChainHead(run, slot), source, destination, hash};
  index.Slots[slot] = ++index.Used;
  if (added != nullptr) *added = &entry;
  return true;
}

void Find(const ReclaimCopyRun* run, const CHAR16* name, const EFI_GUID* guid, UINT32 hash, ReclaimKnown* known) {
  const ReclaimIndex& index = *run->Index;
  known->Hash = hash;
  for (UINT32 n = ChainHead(run, hash & run->SlotMask); n != 0; n = index.Entries[n - 1].Next) {
    ReclaimIndexEntry* entry = &index.Entries[n - 1];
    if (entry->Hash != hash) continue;
    UINTN length = 0;
    const UINT8* source = At(run->Source, entry->Source);
    const UINT8* destination = At(run->Destination, entry->Destination);
    if (source != nullptr ? !NvarMatchName(source, name, guid, run->Source, &length)
                          : !NvarMatchName(destination, name, guid, run->Destination, &length)) {
      continue;
    }
    if (source != nullptr) {
      known->SourceFirst = source;
      known->SourceLength = length;
      known->Entry = entry;
      if (destination != nullptr) NvarMatchName(destination, name, guid, run->Destination, &length);
    }
    if (known->Entry == nullptr) known->Entry = entry;
    if (destination != nullptr && (known->DestinationFirst == nullptr || destination < known->DestinationFirst)) {
      known->DestinationFirst = destination;
      known->DestinationLength = length;
    }
  }
}

UINTN UsedBytes(const NvramStore* store) {
  return store->RecordsEnd > store->FirstRecord ? static_cast<UINTN>(store->RecordsEnd - store->FirstRecord) : 0;
}

// The index answers only while the walk that lookups of the destination take reaches the end
// of its records, so the records a copy appends are found by it, after every record already
// there. One walk over the destination's records checks that and indexes its variables.
void Open(ReclaimCopyRun* run) {
  ReclaimIndex* index = run->Index;
  run->Answers = false;
  if (index == nullptr || index->Capacity == 0) return;
  index->Used = 0;
  // Chains stay short with a slot for every entry the run can make: the destination's
  // records, and the source's variables twice over (met, then written).
  const UINTN smallest = RECLAIM_INDEX_RECORD_MIN;
  const UINTN entries = UsedBytes(run->Destination) / smallest + 2 * (UsedBytes(run->Source) / smallest) + 2;
  UINT32 mask = 0;
  while (mask < index->SlotMask && mask + 1 < entries) mask = (mask << 1) | 1;
  run->SlotMask = mask;
  const NvramStore* destination = run->Destination;
  const UINT8* first = destination->FirstRecord;
  if (!NvarIsRecord(first, destination)) {
    run->Answers = destination->RecordsEnd <= first;
    return;
  }
  const UINT8* last = first;
  for (const UINT8* at = first; at != nullptr; at = NvramNextRecordAfter(at, destination)) {
    last = at;
    const UINT8 flags = at[NVAR_OFFSET_FLAGS];
    if ((flags & NVAR_REC_VALID) == 0 || (flags & NVAR_REC_DATA_ONLY) != 0) continue;
    NvarHeadView view;
    if (!NvarViewHead(at, destination, &view)) continue;  // a name without its NUL matches nothing
    if (!AddEntry(run, HashOf(view), 0, OffsetOf(destination, at), nullptr)) return;
  }
  run->Answers = last + LoadLe16(last + NVAR_OFFSET_SIZE) == destination->RecordsEnd;
}

// The source record the copy's walk just met, whose name and GUID were copied out of it: the
// first of its name and GUID unless an earlier one was met before it.
bool NoteSourceRecord(ReclaimCopyRun* run, const CHAR16* name, const EFI_GUID* guid, UINT32 hash,
                      const UINT8* record, UINTN length, ReclaimKnown* known) {
  Find(run, name, guid, hash, known);
  if (known->SourceFirst != nullptr) return true;
  if (known->Entry != nullptr) {
    known->Entry->Source = OffsetOf(run->Source, record);
  } else if (!AddEntry(run, known->Hash, OffsetOf(run->Source, record), 0, &known->Entry)) {
    return false;
  }
  known->SourceFirst = record;
  known->SourceLength = length;
  return true;
}

// A destination whose image takes each program as given holds exactly the record the writer
// composed; any other may hold bits its part could not take, so the record is read back
// before the index answers for it.
bool NoteWritten(ReclaimCopyRun* run, const CHAR16* name, const EFI_GUID* guid, const UINT8* record,
                 ReclaimKnown* known) {
  NvramStore* destination = run->Destination;
  if (!run->DestinationTakesPrograms &&
      (!NvarIsVariable(record, destination) || !NvarMatchName(record, name, guid, destination, nullptr))) {
    return false;
  }
  if (known->Entry != nullptr && known->Entry->Destination == 0) {
    known->Entry->Destination = OffsetOf(destination, record);
    return true;
  }
  return AddEntry(run, known->Hash, 0, OffsetOf(destination, record), nullptr);
}

// The new record keeps the head's inline-GUID form, its runtime and hardware-error flags,
// the current AuthCount and the head's AuthKeyHash; the chain collapses into one record.
EFI_STATUS WriteCopy(const CHAR16* name, const EFI_GUID* guid, EFI_STATUS read, UINT32 attributes, UINTN size,
                     const UINT8* data, const UINT8* head, NvramStore* source, NvramStore* destination) {
  if (EfiError(read)) return read;
  NvarAuthInfo auth = {};
  const bool authenticated = (head[NVAR_OFFSET_FLAGS] & NVAR_REC_AUTH) != 0;
  if (authenticated) NvarGetAuthInfo(head, source, &auth);
  return WriteNewVariable({.Name = name,
                           .Guid = guid,
                           .Attributes = attributes,
                           .DataSize = size,
                           .Data = data,
                           .Prior = head,
                           .Auth = authenticated ? &auth : nullptr},
                          destination);
}

// NvramReadRecordData of a variable record the copy's walk met (null: the source lacks the
// variable), without the copy: the attributes and where the current value lies.
EFI_STATUS ReadInPlace(const UINT8* head, UINTN nameLength, const NvramStore* source, UINT32* attributes,
                       const UINT8** data, UINTN* size) {
  if (head == nullptr) return EFI_NOT_FOUND;
  const EFI_STATUS status = NvarGetAttributes(head, source, attributes);
  if (EfiError(status)) return status;
  *data = NvarGetDataOfRecord(head, nameLength, source, size);
  return *data != nullptr ? EFI_SUCCESS : EFI_ABORTED;
}

// CopyVariable with the index answering both lookups; the same reads, checks and writes in
// the same order.
EFI_STATUS CopyKnown(ReclaimCopyRun* run, ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid,
                     ReclaimKnown* known) {
  NvramStore* source = run->Source;
  NvramStore* destination = run->Destination;
  // DestinationHolds: the destination's first record of the variable is a record whose value
  // can be located. A record the index names was checked when it was indexed and stays one:
  // the destination only grows while the index answers.
  UINTN held = 0;
  if (known->DestinationFirst != nullptr &&
      NvarGetDataOfRecord(known->DestinationFirst, known->DestinationLength, destination, &held) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // The value is programmed from where it lies in the source, which no write to the
  // destination touches; the data buffer the copy would read it into is only asked for.
  if (!ScratchCanTake(scratch, source->ImageSize)) return EFI_OUT_OF_RESOURCES;

  UINT32 attributes = 0;
  UINTN size = 0;
  const UINT8* data = nullptr;
  const EFI_STATUS read = ReadInPlace(known->SourceFirst, known->SourceLength, source, &attributes, &data, &size);
  const UINT8* appended = destination->RecordsEnd;
  const EFI_STATUS status =
      WriteCopy(name, guid, read, attributes, size, data, known->SourceFirst, source, destination);
  if (!EfiError(read) && (status != EFI_SUCCESS || !NoteWritten(run, name, guid, appended, known)))
    run->Answers = false;
  return status;
}

EFI_STATUS ReclaimGetFromSource(const void* context, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                UINTN* dataSize, void* data) {
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr) return EFI_UNSUPPORTED;
  return NvramGetVariableInStore(name, guid, attributes, dataSize, data, pair->Source, nullptr);
}

// After a copy loop that met every source variable, the index knows each one's first record.
EFI_STATUS ReclaimCopyToDestination(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr || pair->Destination == nullptr) return EFI_UNSUPPORTED;
  ReclaimCopyRun* run = pair->Run;
  if (run == nullptr || !run->Answers || name == nullptr || guid == nullptr) {
    return CopyVariable(pair->Scratch, name, guid, pair->Source, pair->Destination);
  }
  ReclaimKnown known;
  Find(run, name, guid, HashOf(name, guid), &known);
  return CopyKnown(run, pair->Scratch, name, guid, &known);
}

EFI_STATUS RunPostStep(ScratchPool* scratch, ReclaimCopyRun* run, RECLAIM_POST_STEP post) {
  const ReclaimCopyPair pair = {run->Source, run->Destination, scratch, run};
  return post(&pair, ReclaimGetFromSource, ReclaimCopyToDestination);
}

}  // namespace

EFI_STATUS CopyVariable(ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid, NvramStore* source,
                        NvramStore* destination) {
  if (DestinationHolds(name, guid, destination)) return EFI_ALREADY_STARTED;
  UINT8* data = ScratchTake(scratch, source->ImageSize);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT32 attributes = 0;
  UINTN size = source->ImageSize;
  const UINT8* head = nullptr;
  const EFI_STATUS read = NvramGetVariableInStore(name, guid, &attributes, &size, data, source, &head);
  const EFI_STATUS status = WriteCopy(name, guid, read, attributes, size, data, head, source, destination);
  ScratchRelease(scratch, data);
  return status;
}

namespace {

// The enumeration's test of a record it meets: a name (not the empty one) and a GUID that can
// be handed to a caller.
bool CanHandOut(const UINT8* record, const NvramStore* store, NvarHeadView* view) {
  return NvarViewHead(record, store, view) && view->NameLength > view->Unit;
}

// The viewed name into the buffer with its NUL (as the enumeration hands it out) and its hash.
UINT32 CopyNameOut(const NvarHeadView& view, CHAR16* name) {
  UINT32 h = RECLAIM_HASH_START;
  NvarForEachHeadUnit(view, [&](CHAR16 unit, UINTN i) {
    name[i] = unit;
    h = HashUnit(h, unit);
  });
  name[view.NameLength / view.Unit - 1] = 0;
  return HashGuid(h, view.Guid);
}

}  // namespace

// The source is walked as NvramGetNextInStore walks it, in record order from the record it
// handed out last (its LastFound, which the walk keeps as that function does), so each record
// is checked once; the index tells whether the destination holds a variable and which source
// record is its first. Both answers are the ones the walks would give.
EFI_STATUS CopyVariables(ScratchPool* scratch, NvramStore* source, NvramStore* destination,
                         RECLAIM_KEEP_FILTER filter, const void* context, RECLAIM_POST_STEP post) {
  // Room for at least the empty name, even when the source is an empty image.
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchTake(scratch, std::max<UINT64>(source->ImageSize, sizeof(CHAR16))));
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;
  name[0] = u'\0';
  EFI_GUID guid = {};
  ReclaimCopyRun run = {&scratch->Index, source, destination, false};
  run.DestinationTakesPrograms = FlashOpsImageTakesPrograms(destination->Ops);
  Open(&run);

  EFI_STATUS status = EFI_SUCCESS;
  for (const UINT8* at = NvramFirstVariable(source);; at = NvramNextVariableAfter(at, source)) {
    NvarHeadView view;
    while (at != nullptr && !CanHandOut(at, source, &view)) at = NvramNextVariableAfter(at, source);
    if (at == nullptr) {
      source->LastFound = nullptr;
      status = EFI_NOT_FOUND;
      break;
    }
    // The enumeration's buffer is as large as the source image: a name of more characters
    // than half of it does not fit, and ends the copy as the enumeration's answer would.
    const UINTN characters = view.NameLength / view.Unit - 1;
    if (sizeof(CHAR16) * (characters + 1) > source->ImageSize) {
      status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    const UINT32 hash = CopyNameOut(view, name);
    MemCopy(&guid, view.Guid, EFI_GUID_SIZE);
    source->LastFound = const_cast<UINT8*>(at);
    ReclaimKnown known;
    if (run.Answers && !NoteSourceRecord(&run, name, &guid, hash, at, view.NameLength, &known)) run.Answers = false;
    if (filter != nullptr && !filter(context, name, &guid)) continue;
    const EFI_STATUS copied = run.Answers ? CopyKnown(&run, scratch, name, &guid, &known)
                                          : CopyVariable(scratch, name, &guid, source, destination);
    if (!CopyGoesOn(copied)) {
      status = copied;
      break;
    }
  }
  // Only a loop that reached the end of the source met every variable the post-step may ask for.
  if (status != EFI_NOT_FOUND) run.Answers = false;
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) {
    status = post != nullptr ? RunPostStep(scratch, &run, post) : EFI_SUCCESS;
  }
  ScratchRelease(scratch, name);
  return status;
}
