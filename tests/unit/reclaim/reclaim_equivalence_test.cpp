// The driver's reclaim against the literal algorithms it replaced (tests/reference): both run
// over the same seeded random stores, and every status, every byte of the resulting images
// and flash, and every flash call must agree.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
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

// A store as a long-running machine leaves it: updated chains, retired variables, the odd
// duplicate head an interrupted outside rewrite leaves, authenticated heads, the default
// stores, and sometimes a damaged or half-written tail.
fixture::StoreImage RandomStore(Random& random, std::size_t size, const fixture::AreaHeader& header = {}) {
  fixture::StoreImage area = fixture::AreaImage(size, header);
  const std::size_t room = size - 16 * (GUIDS.size() + 1) - 0x80;
  auto fits = [&](std::size_t bytes) { return area.Cursor() + bytes < room; };
  if (Chance(random, 30)) {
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
    if (!written.empty() && Chance(random, 6)) {
      std::tie(head.Name, head.Guid) = written[Pick(random, written.size())];  // a duplicate head
    } else {
      head.Name = RandomName(random);
      head.Guid = GUIDS[Pick(random, GUIDS.size())];
    }
    head.Data = head.Name == u"BootOrder" ? BootOrderData(random) : RandomBytes(random, Pick(random, 48));
    head.Flags = static_cast<std::uint8_t>(NVAR_REC_VALID | (Chance(random, 70) ? NVAR_REC_RUNTIME : 0));
    head.InlineGuid = Chance(random, 15);
    if (Chance(random, 10)) {
      std::array<std::uint8_t, 32> hash{};
      hash.fill(static_cast<std::uint8_t>(i));
      head.Flags |= NVAR_REC_AUTH;
      head.Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, Pick(random, 50), hash);
    }
    if (!fits(head.Data.size() + 2 * head.Name.size() + 80)) break;
    const std::size_t at = area.Add(head);
    written.emplace_back(head.Name, head.Guid);
    std::size_t last = at;
    for (std::size_t updates = Chance(random, 30) ? 1 + Pick(random, 4) : 0; updates > 0 && fits(64); --updates) {
      const std::size_t update = area.Add(fixture::Update{.Data = RandomBytes(random, Pick(random, 40))});
      area.Link(last, update);
      last = update;
    }
    if (Chance(random, 15)) area.Retire(at);
  }
  switch (Pick(random, 6)) {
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
  UINT64 remaining = 0;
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

enum class Action { Compact, CompactKeepProtected, CompactWithBootOptions, Commit, Resync, Query };

struct Algorithms {
  decltype(&CompactStore) compact;
  decltype(&CommitStoreImage) commit;
  decltype(&ResyncStore) resync;
};
constexpr Algorithms DRIVER = {CompactStore, CommitStoreImage, ResyncStore};
constexpr Algorithms REFERENCE = {reference::CompactStore, reference::CommitStoreImage, reference::ResyncStore};

EFI_STATUS QueryWith(bool driver, NvramStore* store, UINT64* remaining) {
  if (!driver) return reference::QueryRemaining(&gVarStore.Scratch, store, remaining);
  UINT64 maximum = 0, largest = 0;
  (void)store;  // QueryVariableInfo answers for the live store of the driver's table
  return QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, &maximum, remaining,
                           &largest);
}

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
    case Action::Query:
      outcome.status = QueryWith(driver, live, &outcome.remaining);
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
  EXPECT_EQ(actual.remaining, expected.remaining) << "seed " << seed;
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

TEST(ReclaimEquivalenceTest, QueryVariableInfoReportsWhatTheLiteralCompactionLeaves) {
  for (unsigned seed = 100; seed < 140; ++seed) {
    Random random(seed);
    ExpectSame({.area = RandomStore(random, SIZES[seed % SIZES.size()]),
                .backing = Backing::Memory,
                .action = Action::Query},
               seed);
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

}  // namespace
}  // namespace reclaimtest
