// The driver's reclaim against the literal algorithms it replaced (tests/reference): both run
// over the same seeded random stores, and every status, every byte of the resulting images
// and flash, and every flash call must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tests/reference/reclaim_reference.h"
#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/services/query_variable_info.h"
#include "varstore/store/nvar_record.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/compact_store.h"
#include "varstore/update/compact_store_measure.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"

namespace reclaimtest {
namespace {

using Random = std::mt19937;

std::size_t Pick(Random& random, std::size_t below) {
  return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
}
bool Chance(Random& random, unsigned percent) { return Pick(random, 100) < percent; }

Bytes RandomBytes(Random& random, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(Pick(random, 256));
  return bytes;
}

constexpr std::array<EFI_GUID, 5> GUIDS = {EFI_GLOBAL_VARIABLE_GUID, VENDOR_GUID, OTHER_GUID,
                                           PROTECTED_PLATFORM_SPACE_GUID, EFI_IMAGE_SECURITY_DATABASE_GUID};

// Names as a machine holds them: boot options and their order, protected keys, setup
// structures, numbered vendor families sharing long prefixes, a few UTF-16 ones.
std::u16string RandomName(Random& random) {
  static const std::array<std::u16string, 8> fixed = {u"BootOrder", u"KEK",   u"PK",   u"db",
                                                      u"ConOut",    u"Setup", u"Lang", u"lang"};
  char16_t digits[8] = {};
  const auto number = [&](std::size_t below) {
    const std::size_t n = Pick(random, below);
    for (int i = 3; i >= 0; --i) digits[3 - i] = u"0123456789ABCDEF"[(n >> (4 * i)) & 0xF];
    return std::u16string(digits, 4);
  };
  switch (Pick(random, 5)) {
    case 0:
      return u"Boot" + number(12);
    case 1:
      return fixed[Pick(random, fixed.size())];
    case 2:
      return u"VendorSetting" + number(40);
    case 3:
      return std::u16string(1, static_cast<char16_t>(u'A' + Pick(random, 3))) + number(30);
    default:
      return u"\u00e9t\u0101t" + number(6);
  }
}

Bytes BootOrderData(Random& random) {
  Bytes data;
  for (std::size_t i = Pick(random, 6); i > 0; --i) {
    data.push_back(static_cast<std::uint8_t>(Pick(random, 14)));
    data.push_back(0);
  }
  return data;
}

struct StoreRecipe {
  fixture::StoreImage area;
  std::vector<std::size_t> heads;
};

// How a random store departs from the usual one.
struct StoreShape {
  bool area = true;      // with the flash area header of a live store; else a bare volatile image
  bool tidy = false;     // only distinct variables: nothing retired, superseded, repeated or half-written
  std::size_t fill = 0;  // bytes of records to stop at (0: as many as the store takes)
};

// A store as a long-running machine leaves it: updated chains, retired variables, the odd
// duplicate head an interrupted outside rewrite leaves, authenticated heads, the default
// stores, and sometimes a damaged or half-written tail.
fixture::StoreImage RandomStore(Random& random, std::size_t size, const fixture::AreaHeader& header = {},
                                const StoreShape& shape = {}) {
  fixture::StoreImage area = shape.area ? fixture::AreaImage(size, header) : fixture::StoreImage(size);
  const std::size_t room = shape.fill != 0 ? shape.fill : size - 16 * (GUIDS.size() + 1) - 0x80;
  auto fits = [&](std::size_t bytes) { return area.Cursor() + bytes < room; };
  if (shape.area && Chance(random, 30)) {
    const fixture::StoreImage defaults = DefaultsImage({
        {.Name = u"Lang", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {'e', 'n', 'g'}, .Flags = RUNTIME},
        {.Name = u"Boot0001", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = {1, 2}, .Flags = RUNTIME},
    });
    area.Add(DefaultsVariable(Chance(random, 50) ? u"StdDefaults" : u"MfgDefaults", defaults));
  }
  std::vector<std::pair<std::u16string, EFI_GUID>> written;
  const std::size_t variables = 4 + Pick(random, size / 96);
  for (std::size_t i = 0; i < variables; ++i) {
    fixture::Head head;
    if (!shape.tidy && !written.empty() && Chance(random, 6)) {
      std::tie(head.Name, head.Guid) = written[Pick(random, written.size())];  // a duplicate head
      if (Chance(random, 40)) head.Ascii = false;  // written by another writer, UTF-16 though it need not be
    } else {
      head.Name = RandomName(random);
      head.Guid = GUIDS[Pick(random, GUIDS.size())];
      const auto same = [&](const auto& w) { return w.first == head.Name && GuidEqual(&w.second, &head.Guid); };
      if (shape.tidy && std::any_of(written.begin(), written.end(), same)) continue;
    }
    head.Data = head.Name == u"BootOrder" ? BootOrderData(random) : RandomBytes(random, Pick(random, 48));
    head.Flags = static_cast<std::uint8_t>(NVAR_REC_VALID | (Chance(random, 70) ? NVAR_REC_RUNTIME : 0));
    head.InlineGuid = Chance(random, 15);
    if (Chance(random, 10)) {
      std::array<std::uint8_t, 32> hash{};
      hash.fill(static_cast<std::uint8_t>(i));
      head.Flags |= NVAR_REC_AUTH;
      // Now and then the area carries no authentication bit: not authenticated once copied.
      const std::size_t count = Pick(random, 50);
      const bool unauthenticated = !shape.tidy && count % 5 == 0;
      head.Extended = fixture::AuthHeadExt(unauthenticated ? 0 : NVAR_EXT_TIME_BASED_AUTH, count, hash);
    }
    if (!fits(head.Data.size() + 2 * head.Name.size() + 80)) break;
    const std::size_t at = area.Add(head);
    written.emplace_back(head.Name, head.Guid);
    std::size_t last = at;
    for (std::size_t updates = !shape.tidy && Chance(random, 30) ? 1 + Pick(random, 4) : 0; updates > 0 && fits(64);
         --updates) {
      const std::size_t update = area.Add(fixture::Update{.Data = RandomBytes(random, Pick(random, 40))});
      area.Link(last, update);
      last = update;
    }
    if (!shape.tidy && Chance(random, 15)) area.Retire(at);
  }
  switch (shape.tidy ? 5 : Pick(random, 6)) {
    case 0:
      area.AddHalfWritten(static_cast<std::uint16_t>(20 + Pick(random, 40)));
      break;
    case 1:
      area.AddBytes(RandomBytes(random, 1 + Pick(random, 24)));
      break;
    default:
      break;
  }
  return area;
}

// What one run leaves behind.
struct Outcome {
  EFI_STATUS status = EFI_SUCCESS;
  Bytes copy;   // the working copy a compaction returned
  Bytes image;  // the live store's image
  Bytes flash;
  std::vector<host::FlashTraceEntry> trace;
  bool scratchFree = false;
  // The live descriptor as the copy left it, as offsets into its image (-1: null): the walks
  // keep LastFound and the scan the rest, which later enumerations and writes rely on.
  std::array<std::int64_t, 5> descriptor = {};
  bool operator==(const Outcome&) const = default;
};

std::array<std::int64_t, 5> DescriptorOf(const NvramStore& store) {
  const auto at = [&](const UINT8* p) { return p == nullptr ? -1 : static_cast<std::int64_t>(p - store.Image); };
  return {at(store.FirstRecord), at(store.RecordsEnd), at(store.LastFound), store.GuidCount, store.LastRecordSize};
}

enum class Action { Compact, CompactKeepProtected, CompactWithBootOptions, Commit, Resync };

struct Algorithms {
  decltype(&CompactStore) compact;
  decltype(&CommitStoreImage) commit;
  decltype(&ResyncStore) resync;
};
constexpr Algorithms DRIVER = {CompactStore, CommitStoreImage, ResyncStore};
constexpr Algorithms REFERENCE = {reference::CompactStore, reference::CommitStoreImage, reference::ResyncStore};

struct Trial {
  fixture::StoreImage area;
  std::optional<fixture::StoreImage> reflash = {};  // written behind the driver before a resync
  std::optional<std::size_t> damageOffset = {};     // or this byte of the main area cleared
  Backing backing = Backing::TwoAreas;
  Action action = Action::Compact;
  std::optional<std::uint64_t> failNthProgram = {};
  // An index too small for the store: the copy runs out of entries partway and goes on by walking.
  std::optional<std::size_t> indexFor = {};
};

Outcome Run(const Trial& trial, bool driver) {
  const Algorithms& algorithms = driver ? DRIVER : REFERENCE;
  LiveRig rig(trial.area, trial.backing);
  Outcome outcome;
  if (rig.FlashBacked()) {
    if (trial.reflash) rig.WriteArea(rig.MainArea(), *trial.reflash);
    if (trial.damageOffset) rig.Flash().BytesAt(rig.MainArea() + *trial.damageOffset, 1)[0] = 0x00;
    rig.Flash().EnableTrace(true);
    if (trial.failNthProgram) rig.Flash().Faults().FailNth(host::FlashOpKind::Program, *trial.failNthProgram);
  }
  if (trial.indexFor) rig.SizeReclaimIndexFor(*trial.indexFor);
  NvramStore* live = rig.Live();
  NvramStore copy;
  switch (trial.action) {
    case Action::Compact:
    case Action::CompactKeepProtected:
    case Action::CompactWithBootOptions: {
      const bool keep = trial.action == Action::CompactKeepProtected;
      const RECLAIM_POST_STEP post = trial.action == Action::CompactWithBootOptions ? PreserveBootOptions : nullptr;
      outcome.status = algorithms.compact(&gVarStore.Scratch, live, keep ? KeepIfAny : nullptr,
                                          keep ? &PROTECTED_KEEP : nullptr, post, &copy);
      if (!EfiError(outcome.status)) {
        outcome.copy.assign(copy.Image, copy.Image + copy.ImageSize);
        ScratchRelease(&gVarStore.Scratch, copy.Image);
      }
      break;
    }
    case Action::Commit:
      outcome.status = algorithms.compact(&gVarStore.Scratch, live, nullptr, nullptr, nullptr, &copy);
      if (!EfiError(outcome.status)) {
        outcome.copy.assign(copy.Image, copy.Image + copy.ImageSize);
        outcome.status = algorithms.commit(&gVarStore.Update, live, &copy, live->Ops);
        ScratchRelease(&gVarStore.Scratch, copy.Image);
      }
      break;
    case Action::Resync:
      outcome.status = algorithms.resync(&gVarStore.Update, live);
      break;
  }
  outcome.image = rig.Image();
  outcome.descriptor = DescriptorOf(*live);
  if (rig.FlashBacked()) {
    const auto bytes = rig.Flash().Bytes();
    outcome.flash.assign(bytes.begin(), bytes.end());
    outcome.trace = rig.Flash().Trace();
  }
  outcome.scratchFree = rig.ScratchFree();
  return outcome;
}

void ExpectSame(const Trial& trial, unsigned seed) {
  const Outcome expected = Run(trial, false);
  const Outcome actual = Run(trial, true);
  EXPECT_EQ(actual.status, expected.status) << "seed " << seed;
  EXPECT_TRUE(actual.copy == expected.copy) << "seed " << seed << ": working copies differ";
  EXPECT_TRUE(actual.image == expected.image) << "seed " << seed << ": live images differ";
  EXPECT_TRUE(actual.flash == expected.flash) << "seed " << seed << ": flash differs";
  EXPECT_TRUE(actual.trace == expected.trace) << "seed " << seed << ": flash calls differ (" << actual.trace.size()
                                              << " against " << expected.trace.size() << ")";
  EXPECT_EQ(actual.scratchFree, expected.scratchFree) << "seed " << seed;
  EXPECT_EQ(actual.descriptor, expected.descriptor) << "seed " << seed << ": live descriptors differ";
}

constexpr std::array<std::size_t, 3> SIZES = {0x2000, 0x4000, 0x10000};

TEST(ReclaimEquivalenceTest, CompactionsWithFiltersAndPostStepsMatchTheLiteralAlgorithm) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Random random(seed);
    Trial trial{.area = RandomStore(random, SIZES[seed % SIZES.size()]), .backing = Backing::Memory};
    trial.action =
        std::array{Action::Compact, Action::CompactKeepProtected, Action::CompactWithBootOptions}[seed % 3];
    if (seed % 4 == 0) trial.indexFor = 64 + Pick(random, 512);
    ExpectSame(trial, seed);
  }
}

TEST(ReclaimEquivalenceTest, CommitsProgramTheSameBytesInTheSameOrderOnEveryBacking) {
  for (unsigned seed = 200; seed < 236; ++seed) {
    Random random(seed);
    Trial trial{.area = RandomStore(random, SIZES[seed % 2]), .action = Action::Commit};
    trial.backing = std::array{Backing::Memory, Backing::OneArea, Backing::TwoAreas}[seed % 3];
    if (trial.backing != Backing::Memory && Chance(random, 40)) trial.failNthProgram = 1 + Pick(random, 60);
    if (seed % 5 == 0) trial.indexFor = 64 + Pick(random, 512);
    ExpectSame(trial, seed);
  }
}

// Flash changed behind the driver: re-flashed from outside with another store (only the
// protected variables and boot options come back), rewritten with the same variables and a
// few more but not as the image was loaded (everything is merged back), or with no usable
// area left (the store is re-created and refilled); sometimes a write fails partway.
TEST(ReclaimEquivalenceTest, ResynchronisationsMatchAfterReflashesRewritesAndDamage) {
  constexpr std::size_t FV_SIGNATURE_OFFSET = 40;
  for (unsigned seed = 300; seed < 345; ++seed) {
    Random random(seed);
    const std::size_t size = SIZES[seed % 2];
    Trial trial{.area = RandomStore(random, size), .action = Action::Resync};
    trial.backing = seed % 4 == 0 ? Backing::OneArea : Backing::TwoAreas;
    switch (seed % 3) {
      case 0: {
        Random other(seed * 7);
        trial.reflash = RandomStore(other, size, {.State = 0xF8});  // a fresh store, state 0x07
        break;
      }
      case 1: {
        Random same(seed);
        fixture::StoreImage rewritten = RandomStore(same, size, {.State = STORE_AREA_STORED_RETIRED});
        for (unsigned extra = 0; extra < 3 && rewritten.Cursor() + 0x100 < size / 2; ++extra) {
          rewritten.Add({.Name = u"FlashOnly" + std::u16string(1, static_cast<char16_t>(u'0' + extra)),
                         .Guid = VENDOR_GUID,
                         .Data = RandomBytes(random, 8),
                         .Flags = RUNTIME});
        }
        trial.reflash = rewritten;
        break;
      }
      default:
        trial.damageOffset = FV_SIGNATURE_OFFSET;
        break;
    }
    if (Chance(random, 30)) trial.failNthProgram = 1 + Pick(random, 40);
    if (seed % 5 == 0) trial.indexFor = 64 + Pick(random, 512);
    ExpectSame(trial, seed);
  }
}

// ---- QueryVariableInfo against the copy it measures --------------------------------------------

// Damage as flash collects it: a few bytes among the records take any value, so names lose
// their NUL, GUID indexes point past the table, sizes and links go astray and extended areas
// stop fitting.
void Scramble(Random& random, fixture::StoreImage& image, std::size_t bytes) {
  const std::size_t first = image.FirstRecord();
  const std::size_t end = image.Cursor();
  if (end <= first) return;
  for (; bytes > 0; --bytes)
    image.Put(first + Pick(random, end - first), {static_cast<std::uint8_t>(Pick(random, 256))});
}

constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct QueryTrial {
  fixture::StoreImage live;
  std::optional<fixture::StoreImage> memory = {};  // the volatile store
  UINT32 attributes = NV_BS;
  int nullOutput = 0;                        // 1 to 3: that output is passed as null
  unsigned heldSlots = 0;                    // scratch images another caller holds
  std::optional<std::size_t> indexFor = {};  // the copies' index sized for stores of this many bytes
  bool noIndex = false;                      // start-up could not reserve the index
  std::optional<UINT32> headerSize = {};     // the live descriptor's, as a damaged handoff may give it
};

// The answer, and the live store's copy: its descriptor after the literal compaction, or what
// the driver measures of it.
struct QueryOutcome {
  EFI_STATUS status = EFI_SUCCESS;
  std::array<UINT64, 3> outputs = {};
  EFI_STATUS copyStatus = EFI_SUCCESS;
  UINT64 copyRecordsEnd = 0;
  UINT16 copyGuidCount = 0;
  UINT8 scratchInUse = 0;
  bool operator==(const QueryOutcome&) const = default;
};

void PrintTo(const QueryOutcome& o, std::ostream* out) {
  *out << "{status " << std::hex << o.status << std::dec << ", outputs " << o.outputs[0] << "/" << o.outputs[1] << "/"
       << o.outputs[2] << ", copy " << std::hex << o.copyStatus << std::dec << " end " << o.copyRecordsEnd
       << " guids " << o.copyGuidCount << ", scratch " << unsigned{o.scratchInUse} << "}";
}

constexpr std::array<UINT64, 3> UNWRITTEN = {0x1111, 0x2222, 0x3333};

bool SameDescriptor(const NvramStore& a, const NvramStore& b) {
  return a.Image == b.Image && a.ImageSize == b.ImageSize && a.GuidTableTop == b.GuidTableTop &&
         a.RecordsEnd == b.RecordsEnd && a.FirstRecord == b.FirstRecord && a.GuidCount == b.GuidCount &&
         a.LastRecordSize == b.LastRecordSize && a.LastFound == b.LastFound && a.StoreFlags == b.StoreFlags &&
         a.HeaderSize == b.HeaderSize && a.Ops == b.Ops;
}

QueryOutcome RunQuery(const QueryTrial& trial, bool driver) {
  LiveRig rig(trial.live, Backing::Memory);
  if (trial.indexFor) rig.SizeReclaimIndexFor(*trial.indexFor);
  if (trial.noIndex) ReclaimIndexAttach(&gVarStore.Scratch.Index, nullptr, 0);
  std::optional<fixture::StoreImage> memoryImage = trial.memory;
  NvramStore memory = memoryImage ? MemoryStore(*memoryImage, 0) : NvramStore{};
  NvramStoreTable table;
  table.Live = rig.Live();
  table.Volatile = memoryImage ? &memory : nullptr;
  for (unsigned i = 0; i < trial.heldSlots; ++i) ScratchTake(&gVarStore.Scratch, 1);
  if (trial.headerSize) rig.Live()->HeaderSize = *trial.headerSize;
  // A caller's enumeration is under way: the store's LastFound is where it stands.
  rig.Live()->LastFound = NvramFirstVariable(rig.Live());

  const NvramStore liveBefore = *rig.Live();
  const NvramStore memoryBefore = memory;
  const Bytes liveImage = rig.Image();
  QueryOutcome outcome;
  outcome.outputs = UNWRITTEN;
  UINT64* out[3] = {&outcome.outputs[0], &outcome.outputs[1], &outcome.outputs[2]};
  if (trial.nullOutput != 0) out[trial.nullOutput - 1] = nullptr;
  const auto query = driver ? QueryVariableInfoIn : reference::QueryVariableInfo;
  outcome.status = query(table, &gVarStore.Scratch, trial.attributes, out[0], out[1], out[2]);
  EXPECT_TRUE(rig.Image() == liveImage) << "the live image changed";
  if (memoryImage) {
    EXPECT_TRUE(memoryImage->Image() == trial.memory->Image()) << "the volatile image changed";
  }
  if (driver) {
    EXPECT_TRUE(SameDescriptor(*rig.Live(), liveBefore)) << "the live store's descriptor changed";
    EXPECT_TRUE(SameDescriptor(memory, memoryBefore)) << "the volatile store's descriptor changed";
  }

  if (driver) {
    CompactStoreMeasure measure;
    outcome.copyStatus = MeasureCompactStore(&gVarStore.Scratch, rig.Live(), &measure);
    if (!EfiError(outcome.copyStatus)) {
      outcome.copyRecordsEnd = measure.RecordsEnd;
      outcome.copyGuidCount = measure.GuidCount;
    }
  } else {
    NvramStore copy;
    outcome.copyStatus = reference::CompactStore(&gVarStore.Scratch, rig.Live(), nullptr, nullptr, nullptr, &copy);
    if (!EfiError(outcome.copyStatus)) {
      outcome.copyRecordsEnd = static_cast<UINT64>(copy.RecordsEnd - copy.Image);
      outcome.copyGuidCount = copy.GuidCount;
      ScratchRelease(&gVarStore.Scratch, copy.Image);
    }
  }
  outcome.scratchInUse = gVarStore.Scratch.InUse;
  return outcome;
}

// The driver's outcome, once it has been found equal to the literal algorithm's.
QueryOutcome ExpectSameQuery(const QueryTrial& trial, unsigned seed) {
  const QueryOutcome expected = RunQuery(trial, false);
  const QueryOutcome actual = RunQuery(trial, true);
  EXPECT_EQ(actual, expected) << "seed " << seed;
  return actual;
}

// Every attribute combination the service tells apart: the live store, the volatile store, and
// the refusals; now and then an output is null.
UINT32 RandomAttributes(Random& random) {
  static constexpr std::array<UINT32, 12> choices = {0x07, 0x03, 0x01, 0x0F, 0x27, 0x57,
                                                     0x06, 0x02, 0x0A, 0x00, 0x87, 0x05};
  return Chance(random, 60) ? NV_BS : choices[Pick(random, choices.size())];
}

TEST(ReclaimEquivalenceTest, QueryVariableInfoAnswersWhatTheLiteralCompactionLeaves) {
  std::set<EFI_STATUS> seen;
  for (unsigned seed = 100; seed < 190; ++seed) {
    Random random(seed);
    QueryTrial trial{.live = RandomStore(random, SIZES[seed % SIZES.size()])};
    if (Chance(random, 40)) Scramble(random, trial.live, 1 + Pick(random, 24));
    trial.memory = RandomStore(random, 0x1000 + 0x800 * Pick(random, 3), {}, {.area = false});
    if (Chance(random, 40)) Scramble(random, *trial.memory, 1 + Pick(random, 24));
    trial.attributes = RandomAttributes(random);
    if (Chance(random, 5)) trial.nullOutput = 1 + static_cast<int>(Pick(random, 3));
    if (seed % 9 == 0) trial.heldSlots = 1 + static_cast<unsigned>(Pick(random, 3));
    if (seed % 4 == 1) trial.indexFor = 64 + Pick(random, 512);
    if (seed % 8 == 3) trial.noIndex = true;
    const QueryOutcome outcome = ExpectSameQuery(trial, seed);
    seen.insert(outcome.status);
    seen.insert(outcome.copyStatus);
  }
  // The damage reaches the failures a copy can meet, not only the answers.
  for (const EFI_STATUS status : {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_ABORTED})
    EXPECT_TRUE(seen.contains(status)) << std::hex << status;
}

// A store filled to its end, as an outside writer may leave it: the last variable's record in
// the copy fits exactly, or misses by a byte, with its GUID new to the copy or not, inline or
// not, authenticated or not.
TEST(ReclaimEquivalenceTest, QueryVariableInfoAgreesWhereTheCopyOfANearlyFullStoreStopsFitting) {
  for (unsigned seed = 400; seed < 412; ++seed) {
    Random random(seed);
    const std::size_t size = SIZES[seed % 2];
    const fixture::StoreImage base = RandomStore(random, size, {}, {.tidy = true, .fill = size / 2});
    QueryOutcome compacted;
    {
      QueryTrial probe{.live = base};
      compacted = RunQuery(probe, false);
      ASSERT_EQ(compacted.copyStatus, EFI_SUCCESS) << "seed " << seed;
    }
    fixture::Head filler{.Name = u"Filler", .Guid = seed % 3 == 0 ? VENDOR_GUID : GUIDS[Pick(random, GUIDS.size())]};
    filler.InlineGuid = seed % 4 == 1;
    if (seed % 5 == 2) {
      filler.Flags |= NVAR_REC_AUTH;
      filler.Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, 7, {});
    }
    const std::size_t head = (filler.InlineGuid ? 26 : 11) + filler.Name.size() + 1 + (filler.Extended ? 43 : 0);
    // The space rule for a GUID the copy holds; one it lacks takes 16 bytes more.
    const std::size_t limit = size - 16 * (compacted.copyGuidCount + 1) - 10 - compacted.copyRecordsEnd;
    std::set<EFI_STATUS> seen;
    for (std::size_t data = limit - head - 18; data <= limit - head + 2; ++data) {
      QueryTrial trial{.live = base};
      filler.Data = RandomBytes(random, data);
      trial.live.Add(filler);
      seen.insert(ExpectSameQuery(trial, seed).status);
    }
    EXPECT_TRUE(seen.contains(EFI_SUCCESS) && seen.contains(EFI_OUT_OF_RESOURCES)) << "seed " << seed;
  }
}

// The copy hands each name out in UTF-16 through a name buffer of the store's size, so a
// variable whose 8-bit name takes more than half of it ends the copy.
TEST(ReclaimEquivalenceTest, QueryVariableInfoAgreesOnNamesTooLongForTheCopysNameBuffer) {
  constexpr std::size_t size = 0x2000;
  std::set<EFI_STATUS> seen;
  for (const std::size_t characters : {size / 2 - 2, size / 2 - 1, size / 2, size / 2 + 1}) {
    Random random(static_cast<unsigned>(characters));
    fixture::StoreImage live = RandomStore(random, size, {}, {.tidy = true, .fill = 0x400});
    std::u16string name(characters, u'L');
    for (std::size_t i = 0; i < characters; ++i) name[i] = static_cast<char16_t>(u'A' + i % 26);
    live.Add({.Name = name, .Guid = VENDOR_GUID, .Data = {1, 2, 3}});
    seen.insert(ExpectSameQuery({.live = live}, static_cast<unsigned>(characters)).status);
  }
  EXPECT_TRUE(seen.contains(EFI_SUCCESS) && seen.contains(EFI_BUFFER_TOO_SMALL));
}

// The copy takes three scratch images (the copy, a name and a value), the value only once a
// variable is to be copied: with two free an empty store is still answered.
TEST(ReclaimEquivalenceTest, QueryVariableInfoAgreesWhenTheCopyCannotBeMade) {
  for (unsigned held = 0; held <= 3; ++held) {
    for (const bool empty : {true, false}) {
      Random random(held * 2 + (empty ? 1 : 0));
      QueryTrial trial{.live = empty ? fixture::AreaImage(0x2000) : RandomStore(random, 0x2000), .heldSlots = held};
      const QueryOutcome outcome = ExpectSameQuery(trial, held);
      const bool answered = held == 0 || (held == 1 && empty);
      EXPECT_EQ(outcome.status, answered ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES) << held << " held, empty " << empty;
      EXPECT_EQ(outcome.scratchInUse, (1u << held) - 1) << "the query gave back what it took";
    }
  }
  // A working copy cannot be made with a header larger than the image; one as large as the
  // image takes no record and leaves no room.
  Random random(7);
  const QueryOutcome larger = ExpectSameQuery({.live = RandomStore(random, 0x2000), .headerSize = 0x2001}, 7);
  EXPECT_EQ(larger.status, EFI_OUT_OF_RESOURCES);
  const QueryOutcome filling = ExpectSameQuery({.live = fixture::AreaImage(0x2000), .headerSize = 0x2000}, 7);
  EXPECT_EQ(filling.status, EFI_SUCCESS);
  EXPECT_EQ(filling.outputs[1], 0u);
}

// A store with as many GUIDs as its table takes, and heads with GUIDs inline beyond them: the
// copy's table fills to its last entry, and the space rule counts an entry for every GUID it
// lacks, inline or not.
TEST(ReclaimEquivalenceTest, QueryVariableInfoAgreesWhenTheCopysGuidTableFills) {
  constexpr std::size_t size = 0x8000;
  std::set<UINT16> guidCounts;
  for (unsigned seed = 500; seed < 506; ++seed) {
    Random random(seed);
    fixture::StoreImage live = fixture::AreaImage(size);
    const std::size_t indexed = seed % 2 == 0 ? NVRAM_GUID_TABLE_MAX : NVRAM_GUID_TABLE_MAX - 1 - Pick(random, 8);
    for (std::size_t i = 0; i < indexed + 40; ++i) {
      EFI_GUID guid = VENDOR_GUID;
      // Past the indexed ones, GUIDs the table holds and GUIDs it lacks, inline.
      guid.Data1 = static_cast<UINT32>(i < indexed ? i : Pick(random, 2 * indexed));
      live.Add({.Name = u"Family" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)),
                .Guid = guid,
                .Data = RandomBytes(random, Pick(random, 12)),
                .InlineGuid = i >= indexed});
    }
    if (Chance(random, 50)) Scramble(random, live, 1 + Pick(random, 4));
    guidCounts.insert(ExpectSameQuery({.live = live}, seed).copyGuidCount);
  }
  EXPECT_TRUE(guidCounts.contains(NVRAM_GUID_TABLE_MAX));
}

// The measure and the copies file their entries in the same index: a compaction after a
// query, and a query after a compaction, answer as each does alone.
TEST(ReclaimEquivalenceTest, QueriesAndCompactionsTakeTurnsWithTheCopiesIndex) {
  const auto compact = [](decltype(&CompactStore) algorithm, Bytes* image) {
    NvramStore copy;
    const EFI_STATUS status = algorithm(&gVarStore.Scratch, gVarStore.Stores.Live, nullptr, nullptr, nullptr, &copy);
    if (!EfiError(status)) {
      image->assign(copy.Image, copy.Image + copy.ImageSize);
      ScratchRelease(&gVarStore.Scratch, copy.Image);
    }
    return status;
  };
  const auto query = [] {
    std::array<UINT64, 3> figures = UNWRITTEN;
    const EFI_STATUS status =
        QueryVariableInfoIn(gVarStore.Stores, &gVarStore.Scratch, NV_BS, &figures[0], &figures[1], &figures[2]);
    return std::pair{status, figures};
  };
  for (unsigned seed = 600; seed < 612; ++seed) {
    Random random(seed);
    const fixture::StoreImage area = RandomStore(random, SIZES[seed % SIZES.size()]);
    const QueryOutcome alone = RunQuery({.live = area}, false);
    Bytes literal;
    EFI_STATUS literalStatus = EFI_SUCCESS;
    {
      LiveRig rig(area, Backing::Memory);
      literalStatus = compact(reference::CompactStore, &literal);
    }
    LiveRig rig(area, Backing::Memory);
    EXPECT_EQ(query(), std::pair(alone.status, alone.outputs)) << "seed " << seed;
    Bytes copied;
    EXPECT_EQ(compact(CompactStore, &copied), literalStatus) << "seed " << seed;
    EXPECT_TRUE(copied == literal) << "seed " << seed << ": working copies differ";
    EXPECT_EQ(query(), std::pair(alone.status, alone.outputs)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace reclaimtest
