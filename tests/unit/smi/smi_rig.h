// The machine the SMI and MOR tests run on: a live store and a volatile store in memory, the
// driver's store table around them, an SMM pool whose every block is tracked, a
// buffer-validation service that refuses whatever touches a block standing in for SMRAM, and
// communication buffers built field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/buffer_validation.h"
#include "platform/efi_guid.h"
#include "platform/smm_system_table.h"
#include "tests/support/reclaim_index_memory.h"
#include "tests/support/store_image_builder.h"
#include "tests/support/tracked_smm_pool.h"
#include "varstore/store/name_cache.h"

namespace smitest {

using fixture::Bytes;
using fixture::TrackedSmmPool;

inline constexpr EFI_GUID VENDOR_GUID = {
    0x3C1E5A77, 0x0D2B, 0x4E8F, {0x9A, 0x61, 0x72, 0x0B, 0xC4, 0x5D, 0x18, 0xE3}};

// Refuses every range that overlaps the SMRAM window of its memory block (bytes 0x400 to
// 0xC00 of 0x1000), and every range that wraps the address space. Tests place buffers in the
// block to straddle either edge of the window.
class FakeBufferValidation {
 public:
  FakeBufferValidation();
  ~FakeBufferValidation();
  FakeBufferValidation(const FakeBufferValidation&) = delete;
  FakeBufferValidation& operator=(const FakeBufferValidation&) = delete;

  const NVRAM_BUFFER_VALIDATION_PROTOCOL* Protocol() const { return &protocol_; }
  static constexpr std::size_t SMRAM_BEGIN = 0x400;
  static constexpr std::size_t SMRAM_END = 0xC00;
  std::uint8_t* Memory() { return memory_.data(); }

  struct Call {
    std::uintptr_t Address;
    UINTN Size;
  };
  std::vector<Call> Calls;
  std::function<void()> OnValidate;  // runs after the verdict, before the handler goes on
  bool AcceptEverything = false;     // a lax service: the handler's own checks must hold

 private:
  static EFI_STATUS EFIAPI Validate(const void* buffer, UINTN size);

  static FakeBufferValidation* current_;
  NVRAM_BUFFER_VALIDATION_PROTOCOL protocol_{};
  std::vector<std::uint8_t> memory_;
};

// The driver state over two memory stores, with the pool and the validation service in
// gVarStore.Platform. Every test starts from a fresh state and leaves none behind.
class SmiRig {
 public:
  explicit SmiRig(const std::vector<fixture::Head>& liveVariables = {}, std::size_t liveSize = 0x1000);
  ~SmiRig();
  SmiRig(const SmiRig&) = delete;
  SmiRig& operator=(const SmiRig&) = delete;

  TrackedSmmPool Pool;
  FakeBufferValidation Validation;

  // The next boot: the live store's bytes stay, the volatile store, the driver state and the
  // in-SMRAM MOR state start over.
  void Reboot();

  // The value the stores show for a variable (the plain read, no hooks), or nothing.
  std::optional<Bytes> Value(std::u16string_view name, const EFI_GUID& guid) const;
  std::optional<UINT32> Attributes(std::u16string_view name, const EFI_GUID& guid) const;

 private:
  void Boot();

  Bytes live_;
  UINT32 liveHeaderSize_ = 0;
  Bytes volatile_;
  Bytes scratch_;
  fixture::ReclaimIndexMemory reclaim_index_;
  std::vector<UINT64> cache_;
};

// Field-by-field builders of the six requests. Each writes exactly the layout the caller
// outside SMM writes; tests then damage the fields they are about.
Bytes GetVariableRequest(std::u16string_view name, const EFI_GUID& guid, UINT64 dataRoom);
Bytes SetVariableRequest(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);
Bytes NextNameRequest(std::u16string_view name, const EFI_GUID& guid, UINT64 nameRoom);
Bytes QueryRequest(UINT32 attributes);
Bytes LockRequest(std::u16string_view name, const EFI_GUID& guid);
Bytes EndOfBootRequest();

// The name with its NUL in a heap buffer of exactly that size.
std::vector<CHAR16> ExactName(std::u16string_view name);
// The name with its NUL as the buffer carries it.
Bytes NameBytes(std::u16string_view name);
void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutLe64(Bytes& bytes, std::size_t offset, std::uint64_t value);
std::uint64_t GetLe64(const Bytes& bytes, std::size_t offset);
std::uint32_t GetLe32(const Bytes& bytes, std::size_t offset);

// A communication buffer placed `misalignment` bytes past a multiple of 8 in host memory,
// with guard bytes around it that must come back unchanged.
class CommBuffer {
 public:
  explicit CommBuffer(const Bytes& request, std::size_t misalignment = 0);

  // Calls the handler with the buffer and `size` (the buffer's own size by default).
  EFI_STATUS Send(std::optional<UINTN> size = std::nullopt);
  // The size cell the handler is given, for a test that rewrites it while the handler runs.
  UINTN* SizeCell() { return &given_; }
  std::uint8_t* Data() { return storage_.data() + start_; }
  Bytes Contents() const;
  std::uint64_t Status() const { return GetLe64(Contents(), 0); }
  // Every byte before the aligned start and after the end is as it was.
  bool GuardsIntact() const;

 private:
  static constexpr std::size_t GUARD = 64;
  Bytes storage_;
  std::size_t start_;
  std::size_t size_;
  UINTN given_ = 0;
};

}  // namespace smitest
