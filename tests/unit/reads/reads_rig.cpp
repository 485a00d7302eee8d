/*
 * Wraps GetVariable and GetNextVariableName for the read tests, with buffers cut to the stated
 * size. A ReadsRig must exist first, because the readers take no store argument and work on
 * whatever the global gVarStore holds. Read makes one GetVariable call, and ValueOf builds on it
 * with a sizing call followed by a fetch. The two enumerators feed each returned name and GUID
 * into the next call until EFI_NOT_FOUND, and give up with a test failure after 64 passes.
 */
#include "tests/unit/reads/reads_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/memory.h"
#include "varstore/services/get_next_variable_name.h"
#include "varstore/services/get_variable.h"
#include "varstore/update/scratch_pool.h"

namespace readstest {

ReadsRig::ReadsRig(fixture::StoreImage& live, fixture::StoreImage* volatileImage, UINT32 startupFlags,
                   std::size_t scratchSlot)
    : table_(live, volatileImage, startupFlags), scratch_(scratchSlot * SCRATCH_SLOTS) {
  // The pool works in scratch_'s memory. With the default slot of 0x1000 bytes, the three slots
  // take 0x3000.
  if (scratchSlot != 0) ScratchAttach(&gVarStore.Scratch, scratch_.data(), scratch_.size());
  if (scratchSlot != 0) reclaim_index_.Attach(&gVarStore.Scratch, scratchSlot);
}

ReadResult Read(std::u16string_view name, const EFI_GUID& guid, UINTN room, bool askAttributes) {
  const auto exact = storetest::Name(name);
  ReadResult result;
  // The 0xEE fill lets a test tell bytes the call wrote from bytes it left alone. Data is not cut
  // to Size afterwards, so the untouched tail stays visible.
  result.Data.assign(room, 0xEE);
  result.Size = room;
  UINT32 attributes = ATTRIBUTES_UNTOUCHED;
  result.Status = GetVariable(exact.data(), &guid, askAttributes ? &attributes : nullptr, &result.Size,
                              room != 0 ? result.Data.data() : nullptr);
  if (askAttributes) result.Attributes = attributes;
  return result;
}

std::optional<Bytes> ValueOf(std::u16string_view name, const EFI_GUID& guid) {
  // With no buffer, a variable holding 3 bytes answers EFI_BUFFER_TOO_SMALL and Size 3, and the
  // second Read then gets exactly 3 bytes of room. Success without a buffer can only mean an empty
  // value.
  const ReadResult sized = Read(name, guid, 0, false);
  if (sized.Status == EFI_NOT_FOUND) return std::nullopt;
  if (sized.Status == EFI_SUCCESS) return Bytes{};
  EXPECT_EQ(sized.Status, EFI_BUFFER_TOO_SMALL);
  const ReadResult read = Read(name, guid, sized.Size, false);
  EXPECT_EQ(read.Status, EFI_SUCCESS);
  EXPECT_EQ(read.Size, sized.Size);
  return read.Data;
}

bool Listed::operator==(const Listed& other) const {
  return Name == other.Name && MemCompare(&Guid, &other.Guid, sizeof Guid) == 0;
}

void PrintTo(const Listed& entry, std::ostream* out) {
  *out << '"' << std::string(entry.Name.begin(), entry.Name.end()) << "\" {" << std::hex << entry.Guid.Data1
       << std::dec << "}";
}

namespace {

// A name buffer of exactly `bytes` bytes holding `name` and its NUL (bytes may be more).
std::unique_ptr<CHAR16[]> NameBuffer(const std::u16string& name, UINTN bytes) {
  // `bytes` must cover the name and its NUL, or the copy runs past the end. For "Rt" that is at
  // least 6 bytes. Units behind the NUL are zero.
  auto buffer = std::make_unique<CHAR16[]>(bytes / sizeof(CHAR16));
  std::copy(name.begin(), name.end(), buffer.get());
  buffer[name.size()] = u'\0';
  return buffer;
}

}  // namespace

std::vector<Listed> Enumerate() {
  std::vector<Listed> seen;
  std::u16string previous;
  EFI_GUID guid = {};
  // A caller handed the empty name starts over, so more calls than this mean a loop.
  for (int calls = 0; calls < 64; ++calls) {
    UINTN size = sizeof(CHAR16) * (previous.size() + 1);
    auto buffer = NameBuffer(previous, size);
    EFI_GUID asked = guid;
    EFI_STATUS status = GetNextVariableName(&size, buffer.get(), &asked);
    if (status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(std::u16string(buffer.get()), previous) << "the name is given back as it came";
      buffer = NameBuffer(previous, size);
      // The retry must start from the previous GUID again, whatever the first call left in
      // `asked`.
      asked = guid;
      status = GetNextVariableName(&size, buffer.get(), &asked);
    }
    if (status == EFI_NOT_FOUND) {
      EXPECT_EQ(buffer[0], u'\0') << "the last call leaves an empty name";
      EXPECT_EQ(gVarStore.Stores.Cursor, 0u) << "and resets the store cursor";
      return seen;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    // EXPECT_EQ does not leave the function, so a failed call has to return here before its buffer
    // is taken for a name.
    if (status != EFI_SUCCESS) return seen;
    previous = buffer.get();
    EXPECT_EQ(size, sizeof(CHAR16) * (previous.size() + 1));
    guid = asked;
    seen.push_back({previous, guid});
  }
  ADD_FAILURE() << "the enumeration does not end";
  return seen;
}

std::vector<std::u16string> EnumeratedNames() {
  std::vector<std::u16string> names;
  for (const Listed& entry : Enumerate()) names.push_back(entry.Name);
  return names;
}

std::vector<Listed> EnumerateInOneBuffer(UINTN room) {
  std::vector<Listed> seen;
  std::vector<CHAR16> buffer(room / sizeof(CHAR16), u'\0');
  std::u16string previous;
  EFI_GUID guid = {};
  for (int calls = 0; calls < 64; ++calls) {
    std::fill(buffer.begin(), buffer.end(), u'\0');
    std::copy(previous.begin(), previous.end(), buffer.begin());
    UINTN size = sizeof(CHAR16) * buffer.size();
    EFI_GUID asked = guid;
    const EFI_STATUS status = GetNextVariableName(&size, buffer.data(), &asked);
    if (status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(size, sizeof(CHAR16) * buffer.size());
      // Without growth the same call would repeat until the passes run out.
      if (size <= sizeof(CHAR16) * buffer.size()) return seen;
      buffer.resize(size / sizeof(CHAR16));
      // The next pass refills the buffer from `previous` and `guid`, which are still unchanged. A
      // retry uses up one of the 64 passes.
      continue;
    }
    if (status == EFI_NOT_FOUND) return seen;
    EXPECT_EQ(status, EFI_SUCCESS);
    if (status != EFI_SUCCESS) return seen;
    previous = buffer.data();
    guid = asked;
    seen.push_back({previous, guid});
  }
  ADD_FAILURE() << "the enumeration does not end";
  return seen;
}

}  // namespace readstest
