// The variable SMI with real communication buffers: each function code end to end over
// memory stores, the alignment rule, the validation service, and the pool copies.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tests/unit/smi/smi_rig.h"
#include "varstore/driver_state.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/variable_lock.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/smi/smi_handler.h"
#include "varstore/store/name_cache.h"

namespace smitest {
namespace {

// Sends whole requests through VariableSmiHandler and reads the answers back from the same buffer.
// A request starts with a 64-bit function code, which a served call overwrites with its status, so
// a code still in place means that the handler did not touch the buffer. CommBuffer carries most
// requests and watches guard bytes around them, while SmiRig supplies the stores, the fake
// validation service and a pool that counts allocations. The first tests take the function codes
// in turn; the SmiHandler tests cover what happens before a code is acted on. All share gVarStore,
// so the rig is built before any request is sent.
constexpr UINT8 NV_BS_RT_RECORD = 0x81;  // valid | runtime: NV+BS+RT in the live store
constexpr UINT8 NV_BS_RECORD = 0x80;     // valid: NV+BS in the live store

// The enumeration tests depend on this order, with BootOnly last.
const std::vector<fixture::Head> VARIABLES = {
    {.Name = u"Alpha", .Guid = VENDOR_GUID, .Data = {1, 2, 3, 4, 5}, .Flags = NV_BS_RT_RECORD},
    {.Name = u"AB", .Guid = VENDOR_GUID, .Data = {9, 8, 7}, .Flags = NV_BS_RT_RECORD},
    {.Name = u"BootOnly", .Guid = VENDOR_GUID, .Data = {0x42}, .Flags = NV_BS_RECORD},
};

// The body behind CommHeader as the caller wrote it: refusals must leave it so.
Bytes Body(const Bytes& bytes) { return Bytes(bytes.begin() + SMI_COMM_HEADER_SIZE, bytes.end()); }

TEST(SmiGetVariable, ReadsDataAndAttributesIntoTheBuffer) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(GetVariableRequest(u"Alpha", VENDOR_GUID, 5));
  // Send gives the handler's own return value; the result of the variable service is read from the
  // first eight bytes of the buffer.
  EXPECT_EQ(comm.Send(), EFI_SUCCESS);
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
  EXPECT_EQ(GetLe32(out, SMI_VARIABLE_ATTRIBUTES_OFFSET), 0x07u);
  EXPECT_EQ(GetLe64(out, SMI_VARIABLE_DATA_SIZE_OFFSET), 5u);
  // The room asked for equals the data size, so the data fills exactly the last five bytes.
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(comm.GuardsIntact());
  EXPECT_EQ(rig.Pool.Allocations(), 1u);  // the name; the data goes straight to the buffer
}

TEST(SmiGetVariable, ARoomOfZeroAsksTheSizeAndTheAttributes) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(GetVariableRequest(u"AB", VENDOR_GUID, 0));
  ASSERT_EQ(comm.Contents().size(), 54u);
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(GetLe64(out, SMI_VARIABLE_DATA_SIZE_OFFSET), 3u);
  // Even with EFI_BUFFER_TOO_SMALL the attributes are filled in, so one call with no room tells
  // the caller both facts.
  EXPECT_EQ(GetLe32(out, SMI_VARIABLE_ATTRIBUTES_OFFSET), 0x07u);
}

TEST(SmiGetVariable, ATooSmallRoomReportsTheSizeAndCopiesNothing) {
  SmiRig rig(VARIABLES);
  CommBuffer comm(GetVariableRequest(u"Alpha", VENDOR_GUID, 4));
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(GetLe64(out, SMI_VARIABLE_DATA_SIZE_OFFSET), 5u);
  // The room still holds the 0xEE bytes of the request: one byte too few means no partial copy.
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
}

TEST(SmiGetVariable, AMissingVariableLeavesTheRoomAndTheAttributesAsGiven) {
  SmiRig rig(VARIABLES);
  Bytes request = GetVariableRequest(u"Missing", VENDOR_GUID, 6);
  // A value no real variable would report, so any write to the attributes would show in the
  // comparison below.
  PutLe32(request, SMI_VARIABLE_ATTRIBUTES_OFFSET, 0xAABBCCDD);
  CommBuffer comm(request);
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_NOT_FOUND);
  EXPECT_EQ(Body(out), Body(request));
}

TEST(SmiGetNextVariableName, EnumeratesEveryVariableThenReportsTheEnd) {
  SmiRig rig(VARIABLES);
  std::vector<std::u16string> names;
  std::u16string name;
  EFI_GUID guid = {};
  // Three names and the end report need four calls. The bound keeps an enumeration that never ends
  // from hanging the test; the surplus names would then fail the final comparison.
  for (int i = 0; i < 10; ++i) {
    // Each request carries the name and GUID from the previous answer; the empty name starts the
    // walk.
    CommBuffer comm(NextNameRequest(name, guid, 64));
    comm.Send();
    const Bytes out = comm.Contents();
    if (GetLe64(out, 0) != EFI_SUCCESS) {
      EXPECT_EQ(GetLe64(out, 0), EFI_NOT_FOUND);
      break;
    }
    const UINT64 size = GetLe64(out, SMI_NAME_SIZE_OFFSET);
    ASSERT_EQ(size % 2, 0u);
    name.clear();
    // Stops before the terminating NUL: for "Alpha" the size is 12, so the offset runs 0, 2, 4, 6,
    // 8 and yields five characters.
    for (UINT64 at = 0; at + 2 < size; at += 2) {
      name.push_back(static_cast<char16_t>(out[SMI_NAME_OFFSET + at] | out[SMI_NAME_OFFSET + at + 1] << 8));
    }
    // The reported size includes the terminator, so the last two bytes must both be zero.
    EXPECT_EQ(out[SMI_NAME_OFFSET + size - 2] | out[SMI_NAME_OFFSET + size - 1], 0);
    std::memcpy(&guid, out.data() + SMI_NAME_GUID_OFFSET, sizeof(guid));
    EXPECT_TRUE(GuidEqual(&guid, &VENDOR_GUID));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"AB", u"BootOnly"}));
}

TEST(SmiGetNextVariableName, ATooSmallRoomReportsTheSizeNeeded) {
  SmiRig rig(VARIABLES);
  const Bytes request = NextNameRequest(u"", {}, 4);  // "Alpha" needs 12
  CommBuffer comm(request);
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(GetLe64(out, SMI_NAME_SIZE_OFFSET), 12u);
  // From the GUID to the end of the buffer nothing may change; the size needed is given in its own
  // field.
  EXPECT_EQ(Bytes(out.begin() + SMI_NAME_GUID_OFFSET, out.end()),
            Bytes(request.begin() + SMI_NAME_GUID_OFFSET, request.end()));
}

TEST(SmiGetNextVariableName, AnOddRoomIsServed) {
  SmiRig rig(VARIABLES);
  // Thirteen bytes hold the 12-byte name with one to spare; an odd room is no reason to refuse.
  CommBuffer comm(NextNameRequest(u"", {}, 13));
  comm.Send();
  const Bytes out = comm.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
  EXPECT_EQ(GetLe64(out, SMI_NAME_SIZE_OFFSET), 12u);
  EXPECT_EQ(Bytes(out.begin() + SMI_NAME_OFFSET, out.begin() + SMI_NAME_OFFSET + 12), NameBytes(u"Alpha"));
}

TEST(SmiSetVariable, WritesDeletesAndAppliesTheFilterFirst) {
  SmiRig rig(VARIABLES);
  CommBuffer write(SetVariableRequest(u"Gamma", VENDOR_GUID, 0x07, {0xDE, 0xAD}));
  write.Send();
  EXPECT_EQ(write.Status(), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(u"Gamma", VENDOR_GUID), (Bytes{0xDE, 0xAD}));
  // The handler copies name and data into pool memory before use. The counter runs on through the
  // test, so the delete below raises it by one.
  EXPECT_EQ(rig.Pool.Allocations(), 2u);  // name and data

  CommBuffer erase(SetVariableRequest(u"Alpha", VENDOR_GUID, 0, {}));
  erase.Send();
  EXPECT_EQ(erase.Status(), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(u"Alpha", VENDOR_GUID), std::nullopt);
  EXPECT_EQ(rig.Pool.Allocations(), 3u);  // a delete copies only the name

  SmmReadyToLockNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, nullptr);
  // 0x10 is a value that only the memory-overwrite filter objects to, so the refusal shows that
  // requests arriving by SMI pass through it as well.
  CommBuffer control(
      SetVariableRequest(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, 0x07, {0x10}));
  control.Send();
  EXPECT_EQ(control.Status(), EFI_INVALID_PARAMETER);
}

TEST(SmiQueryVariableInfo, AnswersInTheBufferAndRefusesOtherSizes) {
  SmiRig rig(VARIABLES);
  CommBuffer query(QueryRequest(0x07));
  query.Send();
  const Bytes out = query.Contents();
  EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
  EXPECT_EQ(GetLe64(out, SMI_QUERY_MAXIMUM_STORAGE_OFFSET), 0x1000u);
  const UINT64 remaining = GetLe64(out, SMI_QUERY_REMAINING_STORAGE_OFFSET);
  EXPECT_GT(remaining, 0u);
  EXPECT_LT(remaining, 0x1000u);
  EXPECT_EQ(GetLe64(out, SMI_QUERY_MAXIMUM_VARIABLE_OFFSET), remaining - 26);

  Bytes longer = QueryRequest(0x07);
  longer.resize(48, 0x77);
  CommBuffer refused(longer);
  refused.Send();
  EXPECT_EQ(refused.Status(), EFI_INVALID_PARAMETER);
  // Apart from the header, which now holds the status, the refused request must come back byte for
  // byte.
  EXPECT_EQ(Body(refused.Contents()), Body(longer));

  // A refusal of the service writes none of the three answers.
  Bytes zero = QueryRequest(0);
  // A marker that is not zero, so an answer field cleared on the refusal path would be noticed.
  PutLe64(zero, SMI_QUERY_REMAINING_STORAGE_OFFSET, 0x1234);
  CommBuffer invalid(zero);
  invalid.Send();
  EXPECT_EQ(invalid.Status(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Body(invalid.Contents()), Body(zero));
}

TEST(SmiLockVariable, ListsTheVariableUntilReadyToLockAndRefusesAfter) {
  SmiRig rig(VARIABLES);
  std::vector<std::uint8_t> lockList(0x18000);
  // The list works in memory supplied by the caller, so it must be attached before the lock
  // request, and the vector must live as long as the list is in use.
  VariableLockListAttach(&gVarStore.LockList, lockList.data(), lockList.size());
  CommBuffer lock(LockRequest(u"Alpha", VENDOR_GUID));
  lock.Send();
  EXPECT_EQ(lock.Status(), EFI_SUCCESS);

  SmmReadyToLockNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, nullptr);
  // The data differs from the stored bytes, so the unchanged value below proves that nothing was
  // written.
  CommBuffer write(SetVariableRequest(u"Alpha", VENDOR_GUID, 0x07, {0}));
  write.Send();
  EXPECT_EQ(write.Status(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(rig.Value(u"Alpha", VENDOR_GUID), (Bytes{1, 2, 3, 4, 5}));

  CommBuffer late(LockRequest(u"AB", VENDOR_GUID));
  late.Send();
  // New entries are refused once ready-to-lock has passed, even for a variable that was not listed
  // before.
  EXPECT_EQ(late.Status(), EFI_ACCESS_DENIED);
}

TEST(SmiEndOfBoot, EntersTheRuntimePhaseAndHidesBootOnlyVariables) {
  SmiRig rig(VARIABLES);
  Bytes longer = EndOfBootRequest();
  // Eight bytes more than the header alone: the request is refused, and neither the phase nor the
  // name cache changes.
  longer.resize(16, 0);
  CommBuffer refused(longer);
  refused.Send();
  EXPECT_EQ(refused.Status(), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(gVarStore.Flags.RuntimePhase);
  EXPECT_TRUE(NameCacheExists(&gVarStore.Cache));

  CommBuffer endOfBoot(EndOfBootRequest());
  endOfBoot.Send();
  EXPECT_EQ(endOfBoot.Status(), EFI_SUCCESS);
  EXPECT_TRUE(gVarStore.Flags.RuntimePhase);
  // Entering the runtime phase also drops the name cache, so the reads that follow are answered
  // without it.
  EXPECT_FALSE(NameCacheExists(&gVarStore.Cache));

  CommBuffer read(GetVariableRequest(u"BootOnly", VENDOR_GUID, 1));
  read.Send();
  EXPECT_EQ(read.Status(), EFI_NOT_FOUND);
  CommBuffer runtime(GetVariableRequest(u"AB", VENDOR_GUID, 3));
  runtime.Send();
  EXPECT_EQ(runtime.Status(), EFI_SUCCESS);
  // BootOnly comes after AB in the store, but it has no runtime access, so the walk ends here
  // instead of naming it.
  CommBuffer next(NextNameRequest(u"AB", VENDOR_GUID, 64));
  next.Send();
  EXPECT_EQ(next.Status(), EFI_NOT_FOUND);
}

TEST(SmiHandler, AnUnknownCodeIsRefusedInTheHeader) {
  SmiRig rig(VARIABLES);
  // Tries both ends of the 64-bit range, the value just below 0xC000000000000000 and one a little
  // above it.
  for (UINT64 code : {UINT64{0}, UINT64{0xC000000000000006}, UINT64{0xBFFFFFFFFFFFFFFF}, ~UINT64{0}}) {
    Bytes request(16, 0x33);
    PutLe64(request, 0, code);
    CommBuffer comm(request);
    // The handler itself returns success even for a refused request; the refusal is visible only
    // in the buffer.
    EXPECT_EQ(comm.Send(), EFI_SUCCESS);
    EXPECT_EQ(comm.Status(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Body(comm.Contents()), Body(request));
  }
}

TEST(SmiHandler, AMisalignedBufferIsServedFromTheNextMultipleOfEight) {
  // Each shift from 1 to 7 gets a fresh rig, so the list of validation calls starts empty each
  // time.
  for (std::size_t misalignment = 1; misalignment < 8; ++misalignment) {
    SCOPED_TRACE(misalignment);
    SmiRig rig(VARIABLES);
    const Bytes request = GetVariableRequest(u"AB", VENDOR_GUID, 3);
    CommBuffer comm(request, misalignment);
    comm.Send();
    const Bytes out = comm.Contents();
    EXPECT_EQ(GetLe64(out, 0), EFI_SUCCESS);
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{9, 8, 7}));
    EXPECT_TRUE(comm.GuardsIntact());
    // The validation service saw the buffer as given, before alignment.
    ASSERT_EQ(rig.Validation.Calls.size(), 1u);
    EXPECT_EQ(rig.Validation.Calls[0].Address % 8, misalignment);
    // The size covers the bytes skipped to reach alignment: at a shift of 3 the handler skips 5,
    // so the caller passes the request length plus 5 and the whole request still fits.
    EXPECT_EQ(rig.Validation.Calls[0].Size, request.size() + 8 - misalignment);
  }
}

TEST(SmiHandler, ABufferWithoutRoomForAHeaderIsLeftUntouched) {
  SmiRig rig(VARIABLES);
  // Tries each size too small for the 8-byte header. The end-of-boot request would change the
  // phase if it were acted on, which the last check of this test would reveal.
  for (UINTN size = 0; size < 8; ++size) {
    CommBuffer comm(EndOfBootRequest());
    const Bytes before = comm.Contents();
    EXPECT_EQ(comm.Send(size), EFI_SUCCESS);
    EXPECT_EQ(comm.Contents(), before);
  }
  // Four bytes past a multiple of 8, eleven bytes leave seven after alignment.
  CommBuffer shifted(Bytes(7, 0x44), 4);
  const Bytes before = shifted.Contents();
  shifted.Send();
  EXPECT_EQ(shifted.Contents(), before);
  EXPECT_TRUE(shifted.GuardsIntact());
  EXPECT_FALSE(gVarStore.Flags.RuntimePhase);
}

TEST(SmiHandler, ASizeNearTheTopOfTheAddressSpaceIsLeftUntouched) {
  SmiRig rig(VARIABLES);
  const UINT64 max = std::numeric_limits<UINT64>::max();
  // The strict pass shows the validation service refusing these sizes; the lax pass takes that
  // help away, so the handler's own overflow check has to catch the wrap.
  for (bool lax : {false, true}) {
    rig.Validation.AcceptEverything = lax;
    CommBuffer comm(EndOfBootRequest());
    const auto address = reinterpret_cast<UINT64>(comm.Data());
    // With a lax service only the sizes that wrap the address space stay refused.
    std::vector<UINT64> sizes = {max, max - address + 1, max - 7};
    // Half the address space does not wrap from an ordinary address, so only the strict service
    // refuses it.
    if (!lax) sizes.push_back(UINT64{1} << 63);
    for (UINT64 size : sizes) {
      SCOPED_TRACE(size);
      EXPECT_EQ(comm.Send(size), EFI_SUCCESS);
      // Status reads the first eight bytes, which still hold the function code: the handler wrote
      // no answer there.
      EXPECT_EQ(comm.Status(), SMI_VAR_END_OF_BOOT);
      EXPECT_TRUE(comm.GuardsIntact());
    }
  }
  EXPECT_FALSE(gVarStore.Flags.RuntimePhase);
}

TEST(SmiHandler, WithoutTheValidationServiceNothingIsServed) {
  SmiRig rig(VARIABLES);
  // With no service to vouch for the buffer, the handler must do nothing with it, not go on
  // without the check.
  gVarStore.Platform.BufferValidation = nullptr;
  CommBuffer comm(EndOfBootRequest());
  comm.Send();
  EXPECT_EQ(comm.Status(), SMI_VAR_END_OF_BOOT);
  EXPECT_FALSE(gVarStore.Flags.RuntimePhase);
  // A call with neither buffer nor size pointer must return normally without dereferencing either.
  EXPECT_EQ(VariableSmiHandler(nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
}

TEST(SmiHandler, ABufferTouchingSmramIsLeftUntouched) {
  SmiRig rig(VARIABLES);
  const Bytes request = SetVariableRequest(u"Gamma", VENDOR_GUID, 0x07, {1, 2, 3, 4});
  // A length that is a multiple of 8 keeps the placements that end at the window aligned whenever
  // the window itself is.
  ASSERT_EQ(request.size() % 8, 0u);
  constexpr std::size_t BEGIN = FakeBufferValidation::SMRAM_BEGIN;
  constexpr std::size_t END = FakeBufferValidation::SMRAM_END;
  struct Placement {
    const char* label;
    std::size_t offset;
    UINTN size;
  };
  const UINTN length = request.size();
  // Covers the ways two ranges can overlap: wholly inside, across either edge by 8 bytes, around
  // the whole window, and by a single byte. In the last case the start is BEGIN - length + 1, so
  // the final byte falls exactly on BEGIN.
  for (const Placement& p : {Placement{"inside", BEGIN + 0x100, length}, Placement{"ends_inside", BEGIN - 8, length},
                             Placement{"starts_inside", END - 8, length}, Placement{"covers", BEGIN - 0x100, 0xA00},
                             Placement{"last_byte_inside", BEGIN - length + 1, length}}) {
    SCOPED_TRACE(p.label);
    std::uint8_t* at = rig.Validation.Memory() + p.offset;
    std::copy(request.begin(), request.end(), at);
    UINTN size = p.size;
    EXPECT_EQ(VariableSmiHandler(nullptr, nullptr, at, &size), EFI_SUCCESS);
    // Not even a status may be written, since that would itself be a write into protected memory.
    EXPECT_EQ(Bytes(at, at + length), request);
  }
  EXPECT_EQ(rig.Value(u"Gamma", VENDOR_GUID), std::nullopt);
  // No allocation means that the refusal came before the name or data was copied.
  EXPECT_EQ(rig.Pool.Allocations(), 0u);

  // Right up to the window is outside it.
  std::uint8_t* below = rig.Validation.Memory() + BEGIN - length;
  std::copy(request.begin(), request.end(), below);
  UINTN size = length;
  VariableSmiHandler(nullptr, nullptr, below, &size);
  EXPECT_EQ(LoadLe64(below), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(u"Gamma", VENDOR_GUID), (Bytes{1, 2, 3, 4}));
}

}  // namespace
}  // namespace smitest
