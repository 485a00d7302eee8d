/*
 * Builds the named benchmark cases and the pairs of them that are compared as ratios. Each factory
 * boots a BenchMachine over a store image and returns a Runner whose Step makes its requests and
 * throws when a result is not the expected one. Steps hold a raw pointer to the machine their
 * Runner owns, or reach the booted driver through the global gVarStore, so the Runner has to stay
 * alive while its Step is used. Some cases enter by the SMM protocol or the communication buffer,
 * others call the driver's inner functions directly. Stores and machines are made only when a
 * case's Make runs, not when the list is built.
 */
#include "bench/bench_cases.h"

#include <stdexcept>

#include "platform/guids.h"
#include "platform/memory_types.h"
#include "platform/smm_system_table.h"
#include "platform/variable_attributes.h"
#include "tests/reference/reclaim_reference.h"
#include "varstore/driver_state.h"
#include "varstore/services/query_variable_info.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/compact_store.h"
#include "varstore/update/scratch_pool.h"

namespace bench {
namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID BENCH_NEW_GUID = {0x7A7A7A7A, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xEE}};

// Throws rather than returns, so a request that went wrong ends the run instead of being measured
// as if it had worked.
void Expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Stores are built once per process and shared by the cases that boot them.
const BenchStore& Mixed(std::size_t count) {
  // The stores sit behind unique_ptr because callers keep the returned references: when a new
  // count makes the vector grow, the pointers move but the stores stay where they are.
  static std::vector<std::pair<std::size_t, std::unique_ptr<BenchStore>>> built;
  for (auto& [n, store] : built)
    if (n == count) return *store;
  built.emplace_back(count, std::make_unique<BenchStore>(MixedStore(count)));
  return *built.back().second;
}
// 500 variables, with further space taken up by superseded values of Boot0000, which a compaction
// can drop.
const BenchStore& MixedSuperseded() {
  static const BenchStore store = MixedStore(500, true);
  return store;
}
// Control passes both statics on the first call, so both stores are built then, whichever one is
// asked for. Every 50th variable in them is retired, which leaves a compaction something to
// reclaim.
const BenchStore& SmallFull(bool shared) {
  static const BenchStore sharedStore = SmallStore(true, 50);
  static const BenchStore variedStore = SmallStore(false, 50);
  return shared ? sharedStore : variedStore;
}
const BenchStore& Small(std::size_t count) {
  // The static is built with the count of the first call and kept for later ones. A call with
  // another count would get the same store and be stopped by the check below, which also catches
  // an area too small for the count.
  static const BenchStore store = SmallStore(false, 0, count);
  Expect(store.Variables.size() == count, "small store size");
  return store;
}

// Smm calls the protocol's functions directly; Smi sends a laid-out request through the
// communication buffer.
enum class Way { Smm, Smi };
// EndOfBoot signals the end of boot before the first step; the cases made with it have "no-cache"
// in their names.
enum class Phase { Boot, EndOfBoot };

// A miss asks for a name no stored name shares its first eight characters with, unless
// `missed` names one.
Runner GetCase(const BenchStore& store, Way way, Phase phase, std::size_t index, bool hit,
               const char16_t* missed = u"NoSuchSetting0000") {
  // `index` matters for a hit only, and one outside the store throws here, before anything is
  // measured.
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  // Signalled once for the machine. The Runner gets no Reset, so no reboot undoes it between
  // steps.
  if (phase == Phase::EndOfBoot) r.Machine->Platform().SignalEndOfBoot();
  const BenchVariable variable = hit ? store.Variables.at(index) : BenchVariable{missed, BENCH_NEW_GUID};
  const EFI_STATUS expected = hit ? EFI_SUCCESS : EFI_NOT_FOUND;
  BenchMachine* m = r.Machine.get();
  if (way == Way::Smm) {
    // A lambda that is not mutable sees its captures as const. Behind shared_ptr the name and the
    // buffer stay writable, and they are allocated once, outside the measured step.
    auto name = std::make_shared<std::vector<CHAR16>>(NameOf(variable));
    // The largest value in the stores is Setup with 0x1000 bytes, so 0x2000 holds whichever
    // variable is read.
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(0x2000);
    r.Step = [m, name, buffer, variable, expected] {
      UINT32 attributes = 0;
      // Goes in as the buffer's room and comes back as the size of the data, so it has to be set
      // again for each step.
      UINTN size = buffer->size();
      const EFI_STATUS status =
          m->Smm()->SmmGetVariable(name->data(), &variable.Guid, &attributes, &size, buffer->data());
      Expect(status == expected, "GetVariable through the SMM protocol");
    };
  } else {
    // The hits read this way are BootOrder with 32 bytes, family variables with at most 55 and
    // small variables with two, so 0x100 is enough. Setup would not fit.
    m->Place(SmiGetVariable(variable, 0x100));  // room for the variables read here, as a caller sizes it
    r.Step = [m, expected] {
      // Writing the request back belongs to the step, so its copy is part of the measured cost.
      m->Rearm();
      m->Send();
      Expect(m->PlacedStatus() == expected, "GetVariable through the communication buffer");
    };
  }
  return r;
}

// One step lists the whole store, so Items carries the number of variables and the figures can be
// given per name.
Runner EnumerateCase(const BenchStore& store) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  BenchMachine* m = r.Machine.get();
  r.Items = store.Variables.size();
  const std::size_t expected = store.Variables.size();
  r.Step = [m, expected] {
    // Each call takes the previous name and GUID as its starting point and overwrites them with
    // the next. The empty name asks for the first variable, so both are made anew in every step.
    std::vector<CHAR16> name(512, u'\0');
    EFI_GUID guid = {};
    std::size_t count = 0;
    for (;;) {
      // Counted in bytes, and replaced by the call with the size of the name it returned; without
      // this line the next call would be offered too little room.
      UINTN size = name.size() * sizeof(CHAR16);
      // Any status but success ends the walk, an error as well as the end of the list. The count
      // below tells a walk that broke off early from a full one.
      if (m->Smm()->SmmGetNextVariableName(&size, name.data(), &guid) != EFI_SUCCESS) break;
      ++count;
    }
    Expect(count >= expected, "enumeration");
  };
  return r;
}

enum class SetKind { Update, Create, Delete };

// Each step after a reset touches another variable, so no step repeats the write of the one
// before. `store` has to outlive the Runner, as the step reads its list through a pointer.
Runner SetCase(const BenchStore& store, SetKind kind) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  BenchMachine* m = r.Machine.get();
  // Shared by Reset and Step, which are separate function objects and have to see the same count.
  auto step = std::make_shared<std::size_t>(0);
  // Steps count from 0 to 63 between resets. With 500 variables that reads the entries 250 to 313;
  // without a reset, step 250 would run past the list and throw.
  r.ResetEvery = 64;
  r.Reset = [m, step] {
    // Brings deleted variables back and removes created ones, so that after the count restarts a
    // Create creates again and a Delete finds its variable.
    m->Restore();
    *step = 0;
  };
  const std::vector<BenchVariable>* variables = &store.Variables;
  r.Step = [m, step, kind, variables] {
    const std::size_t i = (*step)++;
    BenchVariable variable = variables->at(variables->size() / 2 + i);
    // The stored patterns change from byte to byte, so 24 equal bytes are always a new value for
    // an update.
    std::vector<std::uint8_t> data(24, static_cast<std::uint8_t>(i));
    UINT32 attributes = NV_BS_RT;
    // Two letters number the new names: step 0 gives BenchCreatedAA, step 25 BenchCreatedZA and
    // step 27 BenchCreatedBB. They stay distinct for all 64 steps between resets.
    if (kind == SetKind::Create)
      variable = {u"BenchCreated" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                      std::u16string(1, static_cast<char16_t>(u'A' + i / 26)),
                  BENCH_NEW_GUID};
    // SetVariable takes an empty value without attributes as a request to delete.
    if (kind == SetKind::Delete) {
      data.clear();
      attributes = 0;
    }
    const std::vector<CHAR16> name = NameOf(variable);
    const EFI_STATUS status = m->Smm()->SmmSetVariable(name.data(), &variable.Guid, attributes, data.size(),
                                                       data.empty() ? nullptr : data.data());
    Expect(status == EFI_SUCCESS, "SetVariable");
  };
  return r;
}

// Steps follow one another without a reset. Only the status is checked, not the three figures
// returned.
Runner QueryCase(const BenchStore& store, Way way) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  BenchMachine* m = r.Machine.get();
  if (way == Way::Smm) {
    r.Step = [m] {
      UINT64 maximum = 0, remaining = 0, largest = 0;
      Expect(m->Smm()->SmmQueryVariableInfo(NV_BS_RT, &maximum, &remaining, &largest) == EFI_SUCCESS,
             "QueryVariableInfo");
    };
  } else {
    m->Place(SmiQueryVariableInfo(NV_BS_RT));
    r.Step = [m] {
      m->Rearm();
      m->Send();
      Expect(m->PlacedStatus() == EFI_SUCCESS, "QueryVariableInfo through the communication buffer");
    };
  }
  return r;
}

// A write on a freshly booted machine, put back before every step: a write that does not
// fit compacts the store first. With `resync`, flash changed behind the driver before it,
// so the write resynchronises the store as well.
Runner FreshWriteCase(const BenchStore& store, const BenchVariable& variable, std::size_t size, bool resync) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  BenchMachine* m = r.Machine.get();
  // ResetEvery stays at 1, so this runs before each step. The change has to come after Restore,
  // which rewrites the whole flash and would wipe it out.
  r.Reset = [m, resync] {
    m->Restore();
    if (resync) m->ChangeFlashBehindDriver();
  };
  r.Step = [m, variable, size] {
    const std::vector<CHAR16> name = NameOf(variable);
    std::vector<std::uint8_t> data(size, 0x5C);
    Expect(m->Smm()->SmmSetVariable(name.data(), &variable.Guid, NV_BS_RT, data.size(), data.data()) == EFI_SUCCESS,
           "SetVariable on a fresh boot");
  };
  return r;
}

Runner StartupCase(const BenchStore& store) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  BenchMachine* m = r.Machine.get();
  r.FromEntry = true;
  // The step is the whole Restore: flash copied back, then a reboot. Timed runs include the copy;
  // FromEntry makes the instruction count begin at the driver's entry.
  r.Step = [m] { m->Restore(); };
  return r;
}

// Straight into the reclaim, beside the literal algorithm it replaced.
Runner CompactionCase(const BenchStore& store, bool literal) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  // Works on the stores of the driver that the Runner's machine booted, and leaves Live in place
  // instead of putting the copy there, so the next step compacts the same store again.
  r.Step = [literal] {
    NvramStore copy;
    NvramStore* live = gVarStore.Stores.Live;
    const EFI_STATUS status =
        literal ? reference::CompactStore(&gVarStore.Scratch, live, nullptr, nullptr, nullptr, &copy)
                : CompactStore(&gVarStore.Scratch, live, nullptr, nullptr, nullptr, &copy);
    Expect(status == EFI_SUCCESS, "compaction");
    // The image came from the scratch pool. It is given back in every step, or repeated steps
    // would use the pool up.
    ScratchRelease(&gVarStore.Scratch, copy.Image);
  };
  return r;
}

// Calls the query itself, without the protocol or the buffer that QueryCase goes through. The
// reference is handed the stores and the scratch pool, the driver's function takes only the
// attributes and the results.
Runner QueryInternalCase(const BenchStore& store, bool literal) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  r.Step = [literal] {
    UINT64 maximum = 0, remaining = 0, largest = 0;
    const EFI_STATUS status = literal ? reference::QueryVariableInfo(gVarStore.Stores, &gVarStore.Scratch, NV_BS_RT,
                                                                     &maximum, &remaining, &largest)
                                      : QueryVariableInfo(NV_BS_RT, &maximum, &remaining, &largest);
    Expect(status == EFI_SUCCESS, "query");
  };
  return r;
}

// The table lookup with the name cache and as a plain walk of the stores.
Runner LookupCase(const BenchStore& store, std::size_t index, bool cached) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  const BenchVariable variable = store.Variables.at(index);
  auto name = std::make_shared<std::vector<CHAR16>>(NameOf(variable));
  r.Step = [name, variable, cached] {
    NvramVariableHit visible;
    UINTN length = 0;
    // A null cache selects the plain walk; everything else is the same for both ways.
    Expect(NvramFindVariable(&gVarStore.Stores, cached ? &gVarStore.Cache : nullptr, name->data(), &variable.Guid,
                             &length, &visible, nullptr),
           "lookup");
  };
  return r;
}

// The rebuild a commit runs after every compaction, over the whole table.
Runner RebuildCase(const BenchStore& store) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  r.Step = [] { NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores); };
  return r;
}

// What the host's stand-in for the SMM pool costs the SMI handler's copy of a name: one
// allocation and its release, as the handler makes them for every request it serves.
Runner HostPoolCase(const BenchStore& store) {
  Runner r;
  r.Machine = std::make_unique<BenchMachine>(store);
  // In bytes with the NUL. For the store of 1,500 the last name is TpmState0368: 12 characters and
  // the NUL make 26 bytes.
  const UINTN nameSize = (store.Variables.back().Name.size() + 1) * sizeof(CHAR16);
  r.Step = [nameSize] {
    const EFI_SMM_SYSTEM_TABLE2* smst = gVarStore.Platform.Smst;
    void* copy = nullptr;
    Expect(smst->SmmAllocatePool(EfiRuntimeServicesData, nameSize, &copy) == EFI_SUCCESS, "SMM pool");
    smst->SmmFreePool(copy);
  };
  return r;
}

// The names serve as keys: the benchmark run keeps a case's machine for as long as the name stays
// the same, and Comparisons() refers to cases by name. They have to be unique.
std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  auto add = [&](std::string name, std::function<Runner()> make) {
    cases.push_back({std::move(name), std::move(make)});
  };
  struct Where {
    const char* name;
    std::size_t (*index)(std::size_t count);
  };
  // For 1,500 variables these are the indices 0, 750 and 1499. The last one needs a store that is
  // not empty.
  const Where places[] = {{"first", [](std::size_t) -> std::size_t { return 0; }},
                          {"middle", [](std::size_t n) { return n / 2; }},
                          {"last", [](std::size_t n) { return n - 1; }}};
  for (const std::size_t count : {std::size_t{1500}, std::size_t{4000}}) {
    // Called inside the cases' factories, so a store is built when the first case that needs it is
    // made.
    const auto store = [count]() -> const BenchStore& { return count == 1500 ? Mixed(1500) : Small(4000); };
    const std::string n = std::to_string(count);
    for (const Where& w : places) {
      for (const Way way : {Way::Smm, Way::Smi}) {
        const std::string via = way == Way::Smm ? "smm" : "smi";
        // Captures by value, which copies `w` although it is a reference. The closures outlive
        // this function and `places`, so capturing by reference would leave them dangling.
        add("get/" + via + "/cache/" + w.name + "/" + n,
            [=] { return GetCase(store(), way, Phase::Boot, w.index(store().Variables.size()), true); });
        if (count == 1500) {
          add("get/" + via + "/no-cache/" + w.name + "/" + n,
              [=] { return GetCase(store(), way, Phase::EndOfBoot, w.index(store().Variables.size()), true); });
        }
      }
    }
    add("get/smm/cache/miss/" + n, [=] { return GetCase(store(), Way::Smm, Phase::Boot, 0, false); });
    add("get/smi/cache/miss/" + n, [=] { return GetCase(store(), Way::Smi, Phase::Boot, 0, false); });
    // Every cached name that agrees with it in its first eight characters is looked at.
    add("get/smm/cache/miss-in-family/" + n, [=] {
      // NetCfg ends at 0368 in the store of 1,500, so NetCfg0399 is missing but shares "NetCfg03"
      // with the 69 names from 0300 to 0368. In the store of 4,000, Var03999X shares its first
      // eight characters with one name, Var03999, the last variable.
      return GetCase(store(), Way::Smm, Phase::Boot, 0, false, count == 1500 ? u"NetCfg0399" : u"Var03999X");
    });
    if (count == 1500)
      add("get/smm/no-cache/miss/" + n, [=] { return GetCase(store(), Way::Smm, Phase::EndOfBoot, 0, false); });
  }
  add("host/smm-pool/name-copy", [] { return HostPoolCase(Mixed(1500)); });
  add("get-next/smm/all/1500", [] { return EnumerateCase(Mixed(1500)); });
  add("set/update/500", [] { return SetCase(Mixed(500), SetKind::Update); });
  add("set/create/500", [] { return SetCase(Mixed(500), SetKind::Create); });
  add("set/delete/500", [] { return SetCase(Mixed(500), SetKind::Delete); });
  for (const std::size_t count : {std::size_t{200}, std::size_t{500}, std::size_t{1500}}) {
    add("query/smm/" + std::to_string(count), [count] { return QueryCase(Mixed(count), Way::Smm); });
  }
  add("query/smi/1500", [] { return QueryCase(Mixed(1500), Way::Smi); });
  add("query/smm/small-full", [] { return QueryCase(SmallFull(true), Way::Smm); });
  add("set/compacting/mixed-500", [] {
    // Boot0000 is the variable whose superseded values fill this store, so the write adds to the
    // longest chain in it.
    return FreshWriteCase(MixedSuperseded(), {u"Boot0000", EFI_GLOBAL_VARIABLE_GUID}, 300, false);
  });
  add("set/compacting/small-full", [] {
    return FreshWriteCase(SmallFull(true), {u"VarNew", BENCH_NEW_GUID}, 300, false);
  });
  add("set/compacting-resync/small-full", [] {
    return FreshWriteCase(SmallFull(true), {u"VarNew", BENCH_NEW_GUID}, 300, true);
  });
  // Entry 250 with 24 bytes is also what the first step of set/update/500 writes, so the two cases
  // differ by the resynchronisation.
  add("set/resync/500", [] { return FreshWriteCase(Mixed(500), Mixed(500).Variables.at(250), 24, true); });
  add("startup/1500", [] { return StartupCase(Mixed(1500)); });
  add("startup/small-full-shared-letter", [] { return StartupCase(SmallFull(true)); });
  add("startup/small-full-varied", [] { return StartupCase(SmallFull(false)); });
  for (const bool literal : {true, false}) {
    const std::string way = literal ? "reference" : "driver";
    add("compact/mixed-500/" + way, [literal] { return CompactionCase(MixedSuperseded(), literal); });
    add("compact/small-4000/" + way, [literal] { return CompactionCase(Small(4000), literal); });
    add("query-store/1500/" + way, [literal] { return QueryInternalCase(Mixed(1500), literal); });
  }
  add("rebuild/1500", [] { return RebuildCase(Mixed(1500)); });
  add("rebuild/small-full", [] { return RebuildCase(SmallFull(false)); });
  for (const bool cached : {false, true}) {
    const std::string way = cached ? "cache" : "walk";
    // 1499 and 3999 are the last indices of their stores and have to follow the counts beside
    // them.
    add("lookup/last/1500/" + way, [cached] { return LookupCase(Mixed(1500), 1499, cached); });
    add("lookup/last/4000/" + way, [cached] { return LookupCase(Small(4000), 3999, cached); });
  }
  return cases;
}

}  // namespace

const std::vector<Case>& Cases() {
  // Built once and never changed, so pointers to its elements, such as those handed to Google
  // Benchmark, stay valid until the process ends.
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

const std::vector<Comparison>& Comparisons() {
  // The second and third strings have to match case names exactly. A pair with a name that has no
  // measured time is left out of the printed ratios without a message.
  static const std::vector<Comparison> pairs = {
      {"compaction, 500 mixed variables: literal / driver", "compact/mixed-500/reference",
       "compact/mixed-500/driver"},
      {"compaction, 4,000 small variables: literal / driver", "compact/small-4000/reference",
       "compact/small-4000/driver"},
      {"QueryVariableInfo, 1,500 variables: literal / driver", "query-store/1500/reference",
       "query-store/1500/driver"},
      {"lookup of the last of 1,500: walk / cache", "lookup/last/1500/walk", "lookup/last/1500/cache"},
      {"lookup of the last of 4,000: walk / cache", "lookup/last/4000/walk", "lookup/last/4000/cache"},
  };
  return pairs;
}

}  // namespace bench
