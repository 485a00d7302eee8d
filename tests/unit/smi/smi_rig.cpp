/*
 * Sets up a working variable driver in host memory and builds the requests sent to its SMI
 * handler. The rig lays out a live and a volatile store, ties them to the global gVarStore
 * together with a tracked pool and a fake validation service, and reads values back without going
 * through the handler. The request builders return plain bytes; a communication buffer puts guard
 * bytes around them, passes them to the handler and hands back what it left there. Because the
 * driver state is global, one rig may exist at a time and must be alive while requests are sent.
 */
#include "tests/unit/smi/smi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/little_endian.h"
#include "varstore/driver_state.h"
#include "varstore/services/get_variable.h"
#include "varstore/smi/comm_buffer.h"
#include "varstore/smi/smi_handler.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/store_table.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/working_copy.h"

namespace smitest {

FakeBufferValidation* FakeBufferValidation::current_ = nullptr;

FakeBufferValidation::FakeBufferValidation() : memory_(0x1000, 0x5A) {
  current_ = this;
  protocol_.ValidateBuffer = Validate;
}

FakeBufferValidation::~FakeBufferValidation() { current_ = nullptr; }

EFI_STATUS EFIAPI FakeBufferValidation::Validate(const void* buffer, UINTN size) {
  // The protocol function has no context argument, so it finds its object through a static
  // pointer. Two services alive at once would overwrite each other's entry.
  FakeBufferValidation& service = *current_;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  service.Calls.push_back({address, size});
  const auto memory = reinterpret_cast<std::uintptr_t>(service.memory_.data());
  // The ranges are compared as half-open. 8 bytes at offset 0x3F8 end at 0x400 and pass; 9 bytes
  // there reach into the window and are refused. A range that starts at 0xC00 passes again.
  const std::uintptr_t smramBegin = memory + SMRAM_BEGIN;
  const std::uintptr_t smramEnd = memory + SMRAM_END;
  EFI_STATUS verdict = EFI_SUCCESS;
  // Tested first because address + size in the overlap test would wrap to a small number and miss
  // the window.
  if (size > std::numeric_limits<std::uintptr_t>::max() - address) {
    verdict = EFI_ACCESS_DENIED;
  } else if (address < smramEnd && smramBegin < address + size) {
    verdict = EFI_ACCESS_DENIED;
  }
  if (service.OnValidate) service.OnValidate();
  return service.AcceptEverything ? EFI_SUCCESS : verdict;
}

SmiRig::SmiRig(const std::vector<fixture::Head>& liveVariables, std::size_t liveSize) {
  fixture::StoreImage area = fixture::AreaImage(liveSize);
  for (const fixture::Head& head : liveVariables) area.Add(head);
  live_ = area.Image();
  liveHeaderSize_ = static_cast<UINT32>(area.FirstRecord());
  scratch_.assign(3 * liveSize, 0);
  Boot();
}

// The reset comes first, since the later steps hang memory and services into gVarStore. live_ is
// left as it is, which lets variables survive Reboot, while the volatile store is filled with 0xFF
// again. Pool and Validation are kept too, so their counts, recorded calls and hooks carry over.
void SmiRig::Boot() {
  VarStoreResetState();
  volatile_.assign(0x800, 0xFF);
  // UINT64 elements give the cache memory its alignment. The division rounds down and the + 1
  // makes up for it: 100 bytes would take 100 / 8 + 1 = 13 elements, or 104 bytes.
  cache_.assign(NameCacheBytes(NAME_CACHE_POOL_NODES) / sizeof(UINT64) + 1, 0);
  ScratchAttach(&gVarStore.Scratch, scratch_.data(), scratch_.size());
  reclaim_index_.Attach(&gVarStore.Scratch, scratch_.size() / SCRATCH_SLOTS);

  NvramStore live;
  live.Image = live_.data();
  live.ImageSize = live_.size();
  live.HeaderSize = liveHeaderSize_;
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  live.Ops = &gVarStore.MemoryOps.Ops;
  NvramStoreInit(&live);
  NvramStore volatileStore;
  volatileStore.Image = volatile_.data();
  volatileStore.ImageSize = volatile_.size();
  volatileStore.Ops = &gVarStore.MemoryOps.Ops;
  NvramStoreInit(&volatileStore);
  NvramFindFreeSpace(&volatileStore);
  NvramStoreTableBuild(&gVarStore.Stores, 0, &live, &volatileStore);
  NameCacheAttach(&gVarStore.Cache, reinterpret_cast<UINT8*>(cache_.data()), cache_.size() * sizeof(UINT64),
                  NAME_CACHE_POOL_NODES);
  NameCacheRebuild(&gVarStore.Cache, &gVarStore.Stores);

  gVarStore.Platform.Smst = Pool.Table();
  gVarStore.Platform.BufferValidation = Validation.Protocol();
}

void SmiRig::Reboot() {
  EXPECT_EQ(Pool.Outstanding(), 0u) << "a request left SMM pool behind";
  Boot();
}

SmiRig::~SmiRig() {
  EXPECT_EQ(Pool.Outstanding(), 0u) << "a request left SMM pool behind";
  // gVarStore still points into this object's vectors here, so the links are cut before the
  // members are destroyed.
  VarStoreResetState();
}

std::optional<Bytes> SmiRig::Value(std::u16string_view name, const EFI_GUID& guid) const {
  const auto units = ExactName(name);
  UINTN size = 0;
  // The first call offers no room and so learns the size. An empty value already fits and gives
  // EFI_SUCCESS with size 0; then no second read is made.
  EFI_STATUS status = InternalGetVariable(&gVarStore.Services, units.data(), &guid, nullptr, &size, nullptr);
  if (status == EFI_NOT_FOUND) return std::nullopt;
  EXPECT_EQ(status, size == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
  Bytes data(size);
  if (size != 0) {
    EXPECT_EQ(InternalGetVariable(&gVarStore.Services, units.data(), &guid, nullptr, &size, data.data()),
              EFI_SUCCESS);
  }
  return data;
}

std::optional<UINT32> SmiRig::Attributes(std::u16string_view name, const EFI_GUID& guid) const {
  const auto units = ExactName(name);
  UINTN size = 0;
  UINT32 attributes = 0;
  // With no room offered, a value that is not empty ends in EFI_BUFFER_TOO_SMALL. The result
  // relies on the attributes being filled in on that path as well.
  if (InternalGetVariable(&gVarStore.Services, units.data(), &guid, &attributes, &size, nullptr) == EFI_NOT_FOUND)
    return std::nullopt;
  return attributes;
}

std::vector<CHAR16> ExactName(std::u16string_view name) {
  std::vector<CHAR16> units(name.size() + 1, u'\0');  // sized once: capacity is the size
  std::copy(name.begin(), name.end(), units.begin());
  return units;
}

Bytes NameBytes(std::u16string_view name) {
  Bytes bytes;
  for (char16_t unit : name) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) { StoreLe32(bytes.data() + offset, value); }
void PutLe64(Bytes& bytes, std::size_t offset, std::uint64_t value) { StoreLe64(bytes.data() + offset, value); }
std::uint64_t GetLe64(const Bytes& bytes, std::size_t offset) { return LoadLe64(bytes.data() + offset); }
std::uint32_t GetLe32(const Bytes& bytes, std::size_t offset) { return LoadLe32(bytes.data() + offset); }

namespace {

void PutGuid(Bytes& bytes, std::size_t offset, const EFI_GUID& guid) {
  std::memcpy(bytes.data() + offset, &guid, sizeof(guid));
}

// Both sizes count bytes and are taken from the parts appended below, so a freshly built request
// is consistent: "AB" with 3 data bytes gives NameSize 6 with the NUL, DataSize 3 and 57 bytes in
// all.
Bytes VariableRequest(UINT64 code, std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                      const Bytes& data) {
  const Bytes nameBytes = NameBytes(name);
  Bytes request(SMI_VARIABLE_FIXED_SIZE, 0);
  PutLe64(request, 0, code);
  PutGuid(request, SMI_VARIABLE_GUID_OFFSET, guid);
  PutLe32(request, SMI_VARIABLE_ATTRIBUTES_OFFSET, attributes);
  PutLe64(request, SMI_VARIABLE_NAME_SIZE_OFFSET, nameBytes.size());
  PutLe64(request, SMI_VARIABLE_DATA_SIZE_OFFSET, data.size());
  request.insert(request.end(), nameBytes.begin(), nameBytes.end());
  request.insert(request.end(), data.begin(), data.end());
  return request;
}

Bytes NameRequest(UINT64 code, const Bytes& nameBytes, const EFI_GUID& guid) {
  Bytes request(SMI_NAME_FIXED_SIZE, 0);
  PutLe64(request, 0, code);
  PutLe64(request, SMI_NAME_SIZE_OFFSET, nameBytes.size());
  PutGuid(request, SMI_NAME_GUID_OFFSET, guid);
  request.insert(request.end(), nameBytes.begin(), nameBytes.end());
  return request;
}

}  // namespace

Bytes GetVariableRequest(std::u16string_view name, const EFI_GUID& guid, UINT64 dataRoom) {
  return VariableRequest(SMI_VAR_GET_VARIABLE, name, guid, 0, Bytes(dataRoom, 0xEE));
}

Bytes SetVariableRequest(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  return VariableRequest(SMI_VAR_SET_VARIABLE, name, guid, attributes, data);
}

Bytes NextNameRequest(std::u16string_view name, const EFI_GUID& guid, UINT64 nameRoom) {
  Bytes nameBytes = NameBytes(name);
  // A room smaller than the name cuts the name and its NUL; a larger one adds zeros. An empty name
  // in a 6-byte room is six zero bytes.
  nameBytes.resize(std::max<std::size_t>(nameRoom, 0), 0);
  return NameRequest(SMI_VAR_GET_NEXT_VARIABLE_NAME, nameBytes, guid);
}

Bytes QueryRequest(UINT32 attributes) {
  Bytes request(SMI_QUERY_SIZE, 0);
  PutLe64(request, 0, SMI_VAR_QUERY_VARIABLE_INFO);
  PutLe32(request, SMI_QUERY_ATTRIBUTES_OFFSET, attributes);
  return request;
}

Bytes LockRequest(std::u16string_view name, const EFI_GUID& guid) {
  return NameRequest(SMI_VAR_LOCK_VARIABLE, NameBytes(name), guid);
}

Bytes EndOfBootRequest() {
  Bytes request(SMI_END_OF_BOOT_SIZE, 0);
  PutLe64(request, 0, SMI_VAR_END_OF_BOOT);
  return request;
}

CommBuffer::CommBuffer(const Bytes& request, std::size_t misalignment) {
  // Host memory from the vector is aligned to at least 8, and so is GUARD.
  const std::size_t lead = misalignment == 0 ? 0 : SMI_COMM_ALIGNMENT - misalignment;
  // The handler gets the unaligned start and a size that counts the skipped bytes. For
  // misalignment 3 the lead is 8 - 3 = 5: start_ is 67, the request begins at 72, and the 5 bytes
  // between keep the guard value. A misalignment above 8 would make the subtraction wrap.
  start_ = GUARD + misalignment;
  size_ = lead + request.size();
  storage_.assign(GUARD + misalignment + size_ + GUARD, 0xA5);
  std::copy(request.begin(), request.end(), storage_.begin() + static_cast<std::ptrdiff_t>(start_ + lead));
}

EFI_STATUS CommBuffer::Send(std::optional<UINTN> size) {
  // Set anew for each send, so a cell rewritten during the last one does not linger. size_ stays,
  // and Contents keeps to the real buffer whatever size was claimed.
  given_ = size.value_or(size_);
  return VariableSmiHandler(nullptr, nullptr, Data(), &given_);
}

Bytes CommBuffer::Contents() const {
  // Rounds up to the aligned start, for example (67 + 7) / 8 * 8 = 72. The offset can stand for
  // the address because the vector's memory itself starts on a multiple of 8.
  const std::size_t aligned = (start_ + SMI_COMM_ALIGNMENT - 1) / SMI_COMM_ALIGNMENT * SMI_COMM_ALIGNMENT;
  return Bytes(storage_.begin() + static_cast<std::ptrdiff_t>(aligned),
               storage_.begin() + static_cast<std::ptrdiff_t>(start_ + size_));
}

bool CommBuffer::GuardsIntact() const {
  const auto untouched = [](std::uint8_t byte) { return byte == 0xA5; };
  const std::size_t aligned = (start_ + SMI_COMM_ALIGNMENT - 1) / SMI_COMM_ALIGNMENT * SMI_COMM_ALIGNMENT;
  return std::all_of(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(aligned), untouched) &&
         std::all_of(storage_.begin() + static_cast<std::ptrdiff_t>(start_ + size_), storage_.end(), untouched);
}

}  // namespace smitest
