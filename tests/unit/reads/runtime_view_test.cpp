#include "varstore/services/runtime_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "reads_rig.h"
#include "varstore/services/get_next_variable_name.h"

namespace {

using namespace readstest;
using storetest::PrintTo;  // case rows print as their What text

struct ViewCase {
  const char* What;
  bool EndOfBoot;
  std::vector<BOOLEAN> AccessCheckCalls;  // the Disable arguments, in call order
  bool BootOnlyVisible;
};

class RuntimeOnlyView : public testing::TestWithParam<ViewCase> {};

// Boot-service-only variables disappear from both reads once end of boot is reached, unless
// the last SetRuntimeAccessCheck call lifted the rule; runtime variables never do.
TEST_P(RuntimeOnlyView, HidesBootServiceVariablesFromEveryRead) {
  const auto& c = GetParam();
  StoreImage std(0x100);
  std.Add(Head{.Name = u"DefBoot", .Guid = GUID_A, .Data = {1}});
  std.Add(Head{.Name = u"DefRt", .Guid = GUID_A, .Data = {2}, .Flags = RUNTIME});
  StoreImage live = fixture::AreaImage(0x600);
  live.Add(Head{.Name = u"Boot", .Guid = GUID_A, .Data = {3}});
  live.Add(Head{.Name = u"Rt", .Guid = GUID_A, .Data = {4}, .Flags = RUNTIME});
  live.Add(storetest::DefaultsVariable(u"StdDefaults", std));
  StoreImage memory(0x100);
  memory.Add(Head{.Name = u"MemBoot", .Guid = GUID_B, .Data = {5}});
  memory.Add(Head{.Name = u"MemRt", .Guid = GUID_B, .Data = {6}, .Flags = RUNTIME});
  ReadsRig rig(live, &memory);
  if (c.EndOfBoot) rig.EndOfBoot();
  for (const BOOLEAN disable : c.AccessCheckCalls) EXPECT_EQ(SetRuntimeAccessCheck(disable), EFI_SUCCESS);

  const EFI_STATUS hidden = c.BootOnlyVisible ? EFI_SUCCESS : EFI_NOT_FOUND;
  EXPECT_EQ(Read(u"Boot", GUID_A, 1).Status, hidden);
  EXPECT_EQ(Read(u"DefBoot", GUID_A, 1).Status, hidden);
  EXPECT_EQ(Read(u"MemBoot", GUID_B, 1).Status, hidden);
  EXPECT_EQ(Read(u"Rt", GUID_A, 1).Status, EFI_SUCCESS);
  EXPECT_EQ(Read(u"DefRt", GUID_A, 1).Status, EFI_SUCCESS);
  EXPECT_EQ(Read(u"MemRt", GUID_B, 1).Status, EFI_SUCCESS);

  // The defaults variable was written without runtime access, as start-up leaves it.
  const std::vector<std::u16string> all = {u"Boot",  u"Rt",      u"StdDefaults", u"DefBoot",
                                           u"DefRt", u"MemBoot", u"MemRt"};
  const std::vector<std::u16string> runtime = {u"Rt", u"DefRt", u"MemRt"};
  EXPECT_EQ(EnumeratedNames(), c.BootOnlyVisible ? all : runtime);

  // A hidden variable is no place to resume an enumeration from.
  CHAR16 name[8] = u"Boot";
  EFI_GUID guid = GUID_A;
  UINTN size = sizeof name;
  EXPECT_EQ(GetNextVariableName(&size, name, &guid), c.BootOnlyVisible ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeOnlyView,
                         testing::Values(ViewCase{"before end of boot", false, {}, true},
                                         ViewCase{"before end of boot with the check enforced", false, {0}, true},
                                         ViewCase{"after end of boot", true, {}, false},
                                         ViewCase{"after end of boot with the check lifted", true, {1}, true},
                                         ViewCase{"lifted by any nonzero argument", true, {0x80}, true},
                                         ViewCase{"lifted then enforced again", true, {1, 0}, false},
                                         ViewCase{"enforced then lifted", true, {0, 0xFF}, true}),
                         CaseName());

}  // namespace
