// The front end of SetVariable: the two entry points and the variable locks, the order of the
// checks, hooks and post-hooks, and the copies of the changed images to the boot-time driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/unit/writes/writes_rig.h"
#include "varstore/services/get_variable_hooks.h"
#include "varstore/services/mailbox_sync.h"
#include "varstore/services/set_variable.h"
#include "varstore/services/variable_lock.h"
#include "varstore/startup/secure_boot_edges.h"

namespace writestest {
namespace {

// Two runtime variables under one vendor GUID: V is the one tests overwrite, append to and delete,
// Locked the one the lock test protects. Its starting values "v" and "locked" differ from the data
// the tests write, so an old value read back shows that nothing changed.
fixture::StoreImage SmallArea() {
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("v"), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"Locked", .Guid = VENDOR_GUID, .Data = Text("locked"), .Flags = FLAGS_RUNTIME});
  return area;
}

// The Secure Boot hooks stand first in both lists, in their order.
TEST(SetVariableTest, TheBuiltInHookListsStartWithTheSecureBootHooks) {
  EXPECT_EQ(GetVariableHooks[0], &SecureBootEnableGetHook);
  const SET_VARIABLE_HOOK expected[] = {&SecureBootEnableSetHook, &SecureBootSetupSetHook, &SecureBootKeySetHook,
                                        &ReadOnlyVariableSetHook};
  // Compares the first four positions only, so further hooks may follow them freely, while a swap
  // among these four fails with its position.
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(SetVariableHooks[i], expected[i]) << "position " << i;
}

// A lock registered before ready-to-lock binds SetVariable from then on, but never the SMM
// variable protocol, and never the core that the write hooks call while the protocol's call
// runs.
TEST(SetVariableTest, LocksBindSetVariableAfterReadyToLockButNotTheSmmProtocol) {
  struct Case {
    const char* what;
    bool smmLocked;
    bool throughSmmProtocol;
    EFI_STATUS status;
  };
  // The flag and the entry point vary and the registered lock stays the same, so only the second
  // row, with the flag up and the ordinary entry, may be refused.
  const Case cases[] = {
      {"before ready-to-lock", false, false, EFI_SUCCESS},
      {"after ready-to-lock", true, false, EFI_WRITE_PROTECTED},
      {"after ready-to-lock, SMM protocol", true, true, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    WritesRig rig(SmallArea());
    // The lock list works in this block, so the list is detached at the end of the loop body while
    // the block still exists.
    std::vector<std::uint8_t> block(VARIABLE_LOCK_LIST_SIZE);
    VariableLockListAttach(&gVarStore.LockList, block.data(), block.size());
    const auto name = Name(u"Locked");
    ASSERT_EQ(RegisterVariableLock(&gVarStore.LockList, gVarStore.Flags, name.data(), &VENDOR_GUID), EFI_SUCCESS);
    // Raised only after the registration, which is given the same flags, so in each case the lock
    // goes in before ready-to-lock.
    gVarStore.Flags.SmmLocked = c.smmLocked;

    const Bytes data = Text("changed");
    const EFI_STATUS status =
        c.throughSmmProtocol ? SmmProtocolSetVariable(name.data(), &VENDOR_GUID, NV_BS_RT, data.size(), data.data())
                             : SetVariable(name.data(), &VENDOR_GUID, NV_BS_RT, data.size(), data.data());
    EXPECT_EQ(status, c.status) << c.what;
    // A refused request must also leave the old value readable, not just return an error.
    EXPECT_EQ(rig.Get(u"Locked", VENDOR_GUID), c.status == EFI_SUCCESS ? data : Text("locked")) << c.what;
    EXPECT_TRUE(gVarStore.Flags.CheckVariableLocks) << "the SMM protocol lifts the locks for its call only";
    if (c.status == EFI_WRITE_PROTECTED) {
      // Has to come before the two requests below, since the write to V goes through the board
      // steps and would fill the access list.
      EXPECT_TRUE(rig.Ports().Accesses().empty()) << "refused before the board steps";
      // Core skips the front end, so this refusal can only come from the lock check inside the
      // core.
      EXPECT_EQ(rig.Core(u"Locked", VENDOR_GUID, NV_BS_RT, data), EFI_WRITE_PROTECTED) << "the core checks too";
      EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, data), EFI_SUCCESS) << "other variables stay writable";
    }
    VariableLockListAttach(&gVarStore.LockList, nullptr, 0);
  }
}

// Hooks that record what they saw, for one test at a time.
struct HookLog {
  // The hooks append their names here in call order. The two counters are snapshots of the board
  // port access list; comparing them with each other and with the final size places the hooks
  // between the two board steps.
  std::vector<std::string> calls;
  std::size_t portAccessesAtFirstHook = 0;
  std::size_t portAccessesAtPostHook = 0;
  EFI_STATUS postStatus = EFI_SUCCESS;
  host::BoardPorts* ports = nullptr;
};
// The hook signatures carry no context argument, so the hooks reach their log through this global.
// It must point to a live log, with its ports set, before a pipeline call that uses these hooks.
HookLog* gLog = nullptr;

bool NamedHooked(const CHAR16* name) { return std::u16string_view(name) == u"Hooked"; }

EFI_STATUS EFIAPI FirstHook(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  gLog->calls.push_back("first");
  gLog->portAccessesAtFirstHook = gLog->ports->Accesses().size();
  // EFI_UNSUPPORTED is how a hook declines: the request goes on to the next hook and, if none
  // claims it, to the core.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ClaimingHook(const CHAR16* name, const EFI_GUID*, UINT32, UINTN, const void*) {
  gLog->calls.push_back("claiming");
  // For "Hooked" any status but EFI_UNSUPPORTED is a claim, even an error, and EFI_ACCESS_DENIED
  // becomes the answer of the whole call.
  return NamedHooked(name) ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LastHook(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  gLog->calls.push_back("last");
  return EFI_UNSUPPORTED;
}
// Records the status the pipeline hands over, which is the claiming hook's answer or the core's
// result, and how far the port accesses had come by then.
EFI_STATUS EFIAPI SeeingPostHook(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*, EFI_STATUS status) {
  gLog->calls.push_back("post");
  gLog->postStatus = status;
  gLog->portAccessesAtPostHook = gLog->ports->Accesses().size();
  return EFI_UNSUPPORTED;
}
// Any result but EFI_UNSUPPORTED ends the list of post-hooks. Returning EFI_SUCCESS also shows
// that a post-hook cannot turn a denied request into a successful one.
EFI_STATUS EFIAPI StoppingPostHook(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*, EFI_STATUS) {
  gLog->calls.push_back("stopping");
  return EFI_SUCCESS;
}
// Would add "unreached" to the log and so break the comparison of calls if the list ran on past
// the stopping hook.
EFI_STATUS EFIAPI UnreachedPostHook(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*, EFI_STATUS) {
  gLog->calls.push_back("unreached");
  return EFI_UNSUPPORTED;
}

// A null entry ends each list; without it the pipeline would read past the array.
const SET_VARIABLE_HOOK kHooks[] = {FirstHook, ClaimingHook, LastHook, nullptr};
const SET_VARIABLE_POST_HOOK kPostHooks[] = {SeeingPostHook, StoppingPostHook, UnreachedPostHook, nullptr};

// The first hook that claims a request answers it instead of the core; the post-hooks see
// the answer (their own results change nothing) before the second board step runs.
TEST(SetVariableTest, HooksRunInOrderBetweenTheBoardStepsAndTheFirstClaimAnswers) {
  struct Case {
    std::u16string name;
    EFI_STATUS status;
    std::vector<std::string> calls;
    std::optional<Bytes> stored;
  };
  // "Hooked" is claimed by the second hook, so "last" is missing and nothing is stored. "Plain" is
  // declined by all three hooks and reaches the core, which stores the data. Both run the same
  // post-hooks.
  const Case cases[] = {
      {u"Hooked", EFI_ACCESS_DENIED, {"first", "claiming", "post", "stopping"}, std::nullopt},
      {u"Plain", EFI_SUCCESS, {"first", "claiming", "last", "post", "stopping"}, Text("data")},
  };
  for (const Case& c : cases) {
    WritesRig rig(SmallArea());
    HookLog log;
    log.ports = &rig.Ports();
    // Points at a local of this loop pass, hence the reset to null at its end.
    gLog = &log;
    const auto name = Name(c.name);
    const Bytes data = Text("data");
    EXPECT_EQ(SetVariablePipelineWithHooks(&gVarStore.Services, kHooks, kPostHooks, name.data(), &VENDOR_GUID,
                                           NV_BS_RT, data.size(), data.data()),
              c.status);
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(log.postStatus, c.status);
    EXPECT_GT(log.portAccessesAtFirstHook, 0u) << "the first board step comes before the hooks";
    // Equal counts mean no port access took place from the first hook through the first post-hook,
    // the core's write included.
    EXPECT_EQ(log.portAccessesAtPostHook, log.portAccessesAtFirstHook) << "the second comes after the post-hooks";
    // The access list grows once more after the post-hooks, for the denied request as well as for
    // the stored one.
    EXPECT_GT(rig.Ports().Accesses().size(), log.portAccessesAtPostHook);
    EXPECT_EQ(rig.Get(c.name, VENDOR_GUID), c.stored);
    gLog = nullptr;
  }
}

TEST(SetVariableTest, ARefusedRequestReachesNoHook) {
  WritesRig rig(SmallArea());
  HookLog log;
  log.ports = &rig.Ports();
  gLog = &log;
  const auto name = Name(u"Hooked");
  const Bytes data = Text("data");
  // The name is the one ClaimingHook would deny with EFI_ACCESS_DENIED, so EFI_INVALID_PARAMETER
  // together with an empty log shows that the attribute check came before the hooks. The
  // post-hooks are skipped too.
  EXPECT_EQ(SetVariablePipelineWithHooks(&gVarStore.Services, kHooks, kPostHooks, name.data(), &VENDOR_GUID, 0x87,
                                         data.size(), data.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(log.calls.empty());
  gLog = nullptr;
}

// The boot-time driver's buffers and status area, as the handoff recorded them.
struct BootTimeDriver {
  std::vector<std::uint8_t> live;
  std::vector<std::uint8_t> volatileImage;
  // Byte 0 is the stop byte, which either side may set to 1; byte 1 holds the bits of the images
  // copied.
  std::array<std::uint8_t, 2> status{};

  // Build it after the rig, whose constructor resets gVarStore, and keep it in place while
  // requests run: the targets hold raw pointers into its own buffers. Both buffers match the sizes
  // of the rig's stores and start as 0xCC, so a copy is visible as a change.
  explicit BootTimeDriver(const WritesRig& rig)
      : live(rig.Live()->ImageSize, 0xCC), volatileImage(rig.Volatile()->ImageSize, 0xCC) {
    MailboxSyncTargets& targets = gVarStore.Mailbox;
    targets.MailboxLiveImage = live.data();
    targets.MailboxLiveSize = live.size();
    targets.MailboxVolatileImage = volatileImage.data();
    targets.MailboxVolatileSize = volatileImage.size();
    targets.MailboxHeaderSize = rig.Live()->HeaderSize;
    targets.MailboxSyncStatus = status.data();
  }
  bool HasLive(const WritesRig& rig) const { return std::equal(live.begin(), live.end(), rig.Live()->Image); }
  bool HasVolatile(const WritesRig& rig) const {
    return std::equal(volatileImage.begin(), volatileImage.end(), rig.Volatile()->Image);
  }
  bool Untouched() const {
    return std::all_of(live.begin(), live.end(), [](std::uint8_t b) { return b == 0xCC; }) &&
           std::all_of(volatileImage.begin(), volatileImage.end(), [](std::uint8_t b) { return b == 0xCC; });
  }
};

// A write copies the store its NON_VOLATILE bit names; a delete copies both; a failed
// request copies nothing.
TEST(SetVariableTest, ASuccessfulRequestCopiesTheImagesItMayHaveChanged) {
  struct Case {
    const char* what;
    std::u16string name;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS status;
    std::uint8_t copiedBits;
  };
  // The append adds no byte but succeeds, and its NON_VOLATILE bit still selects the live image.
  // The delete passes attributes 0, which name no store, so both images are copied although V
  // lived only in the live one.
  const Case cases[] = {
      {"volatile write", u"New", BS_RT, Text("x"), EFI_SUCCESS, MAILBOX_SYNC_VOLATILE_COPIED},
      {"non-volatile write", u"V", NV_BS_RT, Text("x"), EFI_SUCCESS, MAILBOX_SYNC_LIVE_COPIED},
      {"append of nothing", u"V", NV_BS_RT | APPEND, {}, EFI_SUCCESS, MAILBOX_SYNC_LIVE_COPIED},
      {"delete", u"V", 0, {}, EFI_SUCCESS, MAILBOX_SYNC_LIVE_COPIED | MAILBOX_SYNC_VOLATILE_COPIED},
      {"failed delete", u"Absent", 0, {}, EFI_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    WritesRig rig(SmallArea());
    BootTimeDriver boot(rig);
    EXPECT_EQ(rig.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.status) << c.what;
    EXPECT_EQ(boot.status[1], c.copiedBits) << c.what;
    EXPECT_EQ(boot.status[0], 0) << c.what;
    // Checked in both directions: the named image must equal the store after the request, and the
    // other buffer must still differ from its store.
    EXPECT_EQ(boot.HasLive(rig), (c.copiedBits & MAILBOX_SYNC_LIVE_COPIED) != 0) << c.what;
    EXPECT_EQ(boot.HasVolatile(rig), (c.copiedBits & MAILBOX_SYNC_VOLATILE_COPIED) != 0) << c.what;
    if (c.copiedBits == 0) {
      EXPECT_TRUE(boot.Untouched()) << c.what;
    }
  }
}

TEST(SetVariableTest, TheStopByteEndsTheCopiesForGood) {
  WritesRig rig(SmallArea());
  BootTimeDriver boot(rig);
  // Set by the driver's side this time. The request still succeeds, but the front end sees the
  // byte, skips the copy and remembers the stop in its own flag.
  boot.status[0] = 1;
  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("x")), EFI_SUCCESS);
  EXPECT_TRUE(gVarStore.Flags.MailboxSyncStopped);
  // Clearing the byte must not revive the copies, because the remembered flag now decides.
  boot.status[0] = 0;
  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("y")), EFI_SUCCESS);
  EXPECT_TRUE(boot.Untouched());
  EXPECT_EQ(boot.status[1], 0);
}

// The boot-time driver reads its buffers as its own stores: once the sizes differ, no copy
// would be of use, and the stop byte tells it so.
TEST(SetVariableTest, StoresOfAnotherSizeThanTheHandoffStopTheCopies) {
  struct Case {
    const char* what;
    void (*skew)(MailboxSyncTargets&);
  };
  // One size is recorded too small and two too large, each by a little, so only a comparison for
  // equality catches all three. A volatile buffer one byte larger would have room for the copy and
  // is still refused.
  const Case cases[] = {
      {"live size", [](MailboxSyncTargets& t) { t.MailboxLiveSize -= 1; }},
      {"volatile size", [](MailboxSyncTargets& t) { t.MailboxVolatileSize += 1; }},
      {"header size", [](MailboxSyncTargets& t) { t.MailboxHeaderSize += 8; }},
  };
  for (const Case& c : cases) {
    WritesRig rig(SmallArea());
    BootTimeDriver boot(rig);
    // Must follow the constructor of BootTimeDriver, which records the true sizes.
    c.skew(gVarStore.Mailbox);
    EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("x")), EFI_SUCCESS) << "the copy never fails the request";
    // Here the front end itself writes the stop byte, which started as 0.
    EXPECT_EQ(boot.status[0], 1) << c.what;
    EXPECT_EQ(boot.status[1], 0) << c.what;
    EXPECT_TRUE(gVarStore.Flags.MailboxSyncStopped) << c.what;
    EXPECT_TRUE(boot.Untouched()) << c.what;
  }
}

// The store replacement copies both images itself, whatever the front end decided before.
TEST(SetVariableTest, ADirectCopyDoesNotAskWhetherCopiesWereStopped) {
  WritesRig rig(SmallArea());
  BootTimeDriver boot(rig);
  // With this flag up a SetVariable request would copy nothing, so the filled buffers below can
  // only come from the direct call.
  gVarStore.Flags.MailboxSyncStopped = true;
  SyncStoreImagesToMailbox(&gVarStore.Services, TRUE, TRUE);
  EXPECT_TRUE(boot.HasLive(rig));
  EXPECT_TRUE(boot.HasVolatile(rig));
  EXPECT_EQ(boot.status[1], MAILBOX_SYNC_LIVE_COPIED | MAILBOX_SYNC_VOLATILE_COPIED);
}

// Without a handoff there is no status area: nothing is written anywhere and copies stop.
TEST(SetVariableTest, WithoutAStatusAreaNothingIsCopied) {
  // No BootTimeDriver is built, so the mailbox targets stay as the rig's reset left them.
  WritesRig rig(SmallArea());
  EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("x")), EFI_SUCCESS);
  EXPECT_TRUE(gVarStore.Flags.MailboxSyncStopped);
}

}  // namespace
}  // namespace writestest
