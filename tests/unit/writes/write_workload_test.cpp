// Thousands of random sets, appends and deletes on small stores, each checked against a
// plain model of what every variable must read afterwards. The stores are small enough that
// the workload runs through many compactions, and large enough that every live value always
// fits once the dead records are gone, so no write may ever be refused or lose a variable.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/unit/writes/writes_rig.h"

namespace writestest {
namespace {

// At these limits the ten non-volatile variables hold at most 2400 bytes of values in a store of
// 0x2000 (8192), and the four volatile ones at most 480 in 0x800 (2048). Raising a limit or adding
// variables eats into the room that keeps every write possible.
constexpr std::size_t kOperations = 3000;
constexpr std::size_t kMaxValue = 240;
constexpr std::size_t kMaxVolatileValue = 120;

struct ModelVariable {
  EFI_GUID guid;
  UINT32 attributes;
  std::size_t maxValue;
  // No value and an empty value differ: an append of no bytes to an absent variable leaves an
  // empty one, which reads as present and can be deleted.
  std::optional<Bytes> written;       // the copy in the live or volatile store
  std::optional<Bytes> defaultValue;  // the copy in "StdDefaults"

  // A written copy hides the default, and deleting it brings the default back.
  std::optional<Bytes> Visible() const { return written ? written : defaultValue; }
  bool NonVolatile() const { return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0; }
};

using Model = std::map<std::u16string, ModelVariable>;

// Takes no input, so the area and the workload can each build their own model and still start out
// equal. Steps pick variables by their position in the sorted map, so renaming or adding one
// changes the whole random sequence.
Model InitialModel() {
  Model model;
  for (int i = 0; i < 6; ++i) {
    model[u"Kept" + std::u16string(1, char16_t(u'0' + i))] = {KEPT_VENDOR_GUID, NV_BS_RT, kMaxValue, {}, {}};
  }
  for (int i = 0; i < 2; ++i) {
    model[u"Plain" + std::u16string(1, char16_t(u'0' + i))] = {VENDOR_GUID, NV_BS_RT, kMaxValue, {}, {}};
  }
  model[u"Def0"] = {VENDOR_GUID, NV_BS_RT, kMaxValue, {}, Text("default zero")};
  model[u"Def1"] = {VENDOR_GUID, NV_BS_RT, kMaxValue, {}, Filled(40, 0xD1)};
  for (int i = 0; i < 4; ++i) {
    model[u"Vol" + std::u16string(1, char16_t(u'0' + i))] = {VENDOR_GUID, BS_RT, kMaxVolatileValue, {}, {}};
  }
  return model;
}

fixture::StoreImage WorkloadArea(const Model& model) {
  std::vector<fixture::Head> defaults;
  for (const auto& [name, variable] : model) {
    if (variable.defaultValue) {
      defaults.push_back(
          {.Name = name, .Guid = variable.guid, .Data = *variable.defaultValue, .Flags = FLAGS_RUNTIME});
    }
  }
  fixture::StoreImage area = fixture::AreaImage(0x2000);
  area.Add(DefaultsVariable(u"StdDefaults", DefaultsImage(defaults, 0x100)));
  return area;
}

// Each step sends one random request to the rig, compares its status with what the model predicts
// and then updates the model. The public checks compare the whole model with the stores. A fatal
// failure only leaves the helper it occurs in, so the caller must test for it after each call.
class Workload {
 public:
  Workload(WritesRig& rig, std::uint32_t seed)
      : rig_(rig),
        random_(seed),
        model_(InitialModel()),
        live_end_(rig.Live()->RecordsEnd),
        volatile_end_(rig.Volatile()->RecordsEnd) {}

  void Step() {
    auto it = model_.begin();
    std::advance(it, Pick(model_.size()));
    const std::u16string& name = it->first;
    ModelVariable& variable = it->second;
    // Out of 20: 0 to 8 write (45%), 9 to 14 append (30%), 15 to 18 delete (20%), and 19 tries the
    // wrong store (5%).
    const unsigned kind = static_cast<unsigned>(Pick(20));
    if (kind < 9) {
      Write(name, variable);
    } else if (kind < 15) {
      Append(name, variable);
    } else if (kind < 19) {
      Delete(name, variable);
    } else {
      WrongStore(name, variable);
    }
  }

  // Every variable reads as the model says, through the name cache as through a walk.
  void ExpectModel() const {
    for (const auto& [name, variable] : model_) {
      ASSERT_EQ(rig_.Get(name, variable.guid), variable.Visible()) << Describe(name);
      ASSERT_EQ(rig_.WalkGet(name, variable.guid), variable.Visible()) << Describe(name);
    }
    // Each request must hand back all the scratch memory it took, or a long run would use it up.
    ASSERT_TRUE(rig_.ScratchFree());
  }

  // What flash holds is what an acknowledged write left there.
  void ExpectFlashHoldsTheModel() {
    ASSERT_TRUE(rig_.ImageMatchesFlash());
    const auto booted = rig_.Reboot();
    ASSERT_FALSE(EfiError(booted->loaded));
    for (const auto& [name, variable] : model_) {
      // Volatile variables are not in flash, so a reboot loses them by design.
      if (!variable.NonVolatile()) continue;
      // Compared with the written copy, not the visible value: a variable that has only its
      // default has no record of its own in the live store.
      ASSERT_EQ(ValueIn(booted->store, name, variable.guid), variable.written) << Describe(name);
    }
  }

  std::size_t Steps() const { return steps_; }
  std::size_t LiveCompactions() const { return live_compactions_; }
  std::size_t VolatileCompactions() const { return volatile_compactions_; }

 private:
  // Yields 0 to bound - 1. A bound of 0 would wrap around to the largest size.
  std::size_t Pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

  Bytes RandomBytes(std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(Pick(256));
    return bytes;
  }

  std::string Describe(const std::u16string& name) const {
    return "step " + std::to_string(steps_) + " variable " + std::string(name.begin(), name.end());
  }

  // A store's records end earlier than before only after a compaction rebuilt it.
  void Expect(EFI_STATUS got, EFI_STATUS wanted, const std::u16string& name, const char* what) {
    // Counted before the assertion, so a failure message names the running request, starting from
    // 1.
    ++steps_;
    // A rebuilt store whose records end no earlier than before is not counted, so both totals are
    // lower bounds.
    if (rig_.Live()->RecordsEnd < live_end_) ++live_compactions_;
    if (rig_.Volatile()->RecordsEnd < volatile_end_) ++volatile_compactions_;
    live_end_ = rig_.Live()->RecordsEnd;
    volatile_end_ = rig_.Volatile()->RecordsEnd;
    ASSERT_EQ(got, wanted) << what << " at " << Describe(name);
  }

  void Write(const std::u16string& name, ModelVariable& variable) {
    // Now and then the default value itself, which a variable that has only its default
    // keeps without a write.
    const bool repeatDefault = variable.defaultValue && Pick(4) == 0;
    // The 1 + keeps the size between 1 and maxValue, since a set of no bytes without APPEND is a
    // delete.
    const Bytes data = repeatDefault ? *variable.defaultValue : RandomBytes(1 + Pick(variable.maxValue));
    Expect(rig_.Set(name, variable.guid, variable.attributes, data), EFI_SUCCESS, name, "write");
    // Writing the default over a bare default creates no copy, so the model keeps none and a later
    // delete must still answer EFI_NOT_FOUND.
    if (!(repeatDefault && !variable.written)) variable.written = data;
  }

  void Append(const std::u16string& name, ModelVariable& variable) {
    // Starts from the visible value, so an append to a bare default builds on it: the 12 bytes of
    // "default zero" plus 5 more make a written copy of 17.
    const Bytes current = variable.Visible().value_or(Bytes{});
    const Bytes more = RandomBytes(Pick(60));
    // Too long a result becomes a plain write, as with 200 + 50 = 250 over the limit of 240, so
    // the step still sends one request.
    if (current.size() + more.size() > variable.maxValue) return Write(name, variable);
    Expect(rig_.Set(name, variable.guid, variable.attributes | APPEND, more), EFI_SUCCESS, name, "append");
    Bytes value = current;
    value.insert(value.end(), more.begin(), more.end());
    variable.written = value;
  }

  void Delete(const std::u16string& name, ModelVariable& variable) {
    // A default alone cannot be deleted.
    Expect(rig_.Delete(name, variable.guid), variable.written ? EFI_SUCCESS : EFI_NOT_FOUND, name, "delete");
    variable.written.reset();
  }

  // A variable that exists never moves to the other store.
  void WrongStore(const std::u16string& name, ModelVariable& variable) {
    // With nothing visible, the request would simply create the variable in the other store, so a
    // delete that must find nothing takes its place.
    if (!variable.Visible()) return Delete(name, variable);
    const UINT32 other = variable.attributes ^ EFI_VARIABLE_NON_VOLATILE;
    Expect(rig_.Set(name, variable.guid, other, Text("moved")), EFI_INVALID_PARAMETER, name, "store change");
  }

  WritesRig& rig_;
  std::mt19937 random_;
  Model model_;
  std::size_t steps_ = 0;
  // These point into the store images and are compared as addresses, which works only while each
  // image stays in its buffer.
  const UINT8* live_end_ = nullptr;
  const UINT8* volatile_end_ = nullptr;
  std::size_t live_compactions_ = 0;
  std::size_t volatile_compactions_ = 0;
};

class WriteWorkloadTest : public ::testing::TestWithParam<Backing> {};

TEST_P(WriteWorkloadTest, EveryStepAgreesWithTheModelThroughManyCompactions) {
  WritesRig rig(WorkloadArea(InitialModel()), {.backing = GetParam(), .volatileSize = 0x800});
  // The fixed seed makes a failing step repeatable.
  Workload workload(rig, 20240607);
  workload.ExpectModel();
  for (std::size_t i = 0; i < kOperations; ++i) {
    workload.Step();
    if (::testing::Test::HasFatalFailure()) return;
    workload.ExpectModel();
    if (::testing::Test::HasFatalFailure()) return;
    // True after 500, 1000 and so on up to 3000 operations. The memory store has no flash to
    // compare.
    if (rig.FlashBacked() && i % 500 == 499) {
      workload.ExpectFlashHoldsTheModel();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Each operation passes through Expect once, so 3000 are counted against a bound of 2700.
  EXPECT_GE(workload.Steps(), kOperations * 9 / 10);
  EXPECT_GE(workload.LiveCompactions(), 20u) << "the workload must run through many compactions";
  EXPECT_GE(workload.VolatileCompactions(), 20u);
  if (rig.FlashBacked()) workload.ExpectFlashHoldsTheModel();
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteWorkloadTest,
                         ::testing::Values(Backing::Memory, Backing::OneArea, Backing::TwoAreas),
                         [](const ::testing::TestParamInfo<Backing>& param) {
                           switch (param.param) {
                             case Backing::Memory:
                               return std::string("MemoryStore");
                             case Backing::OneArea:
                               return std::string("FlashOneArea");
                             case Backing::TwoAreas:
                               return std::string("FlashWithBackupArea");
                           }
                           // Reached only by a value outside the three cases; without it the
                           // function could end with no result.
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace writestest
