// The buffer-validation service: an SMM protocol that tells the SMI handler whether a
// communication buffer may be used. It refuses any range that touches SMRAM, so that code
// outside SMM can never steer a handler into reading or writing SMRAM through the buffer it
// hands in.
//
// Verdicts: EFI_SUCCESS for a range clear of every SMRAM range; EFI_ACCESS_DENIED for one that
// shares a byte with SMRAM (a zero-size range counts as touching the byte it points at);
// EFI_INVALID_PARAMETER for a null buffer or a range that runs past the top of the address
// space. The latest calls are recorded (a bounded record, so a fuzzer or a long script that
// sends millions of SMIs runs in constant memory) and every call is counted; a hook runs
// after the verdict, where a test plays the other processor that rewrites the buffer once it
// has been checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/buffer_validation.h"
#include "platform/efi_status.h"

namespace host {

struct AddressRange {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

struct ValidationCall {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  EFI_STATUS verdict = EFI_SUCCESS;
};

// Whether [address, address + size) shares a byte with the range; size 0 counts as the byte
// at address. Neither range may wrap.
bool RangeTouches(std::uint64_t address, std::uint64_t size, const AddressRange& range);

class BufferValidation {
 public:
  using Hook = std::function<void(const ValidationCall&)>;
  // How many of the latest calls Calls() keeps; older ones are dropped.
  static constexpr std::size_t KEPT_CALLS = 256;

  explicit BufferValidation(std::vector<AddressRange> smram);

  EFI_STATUS Validate(const void* buffer, UINTN size);
  EFI_STATUS Verdict(std::uint64_t address, std::uint64_t size) const;

  // The protocol the platform installs; its function reaches the current platform.
  NVRAM_BUFFER_VALIDATION_PROTOCOL* Protocol() const;
  // The latest calls, oldest first, at most KEPT_CALLS of them.
  const std::deque<ValidationCall>& Calls() const { return calls_; }
  // Every call since the service was made, the dropped ones included.
  std::uint64_t CallCount() const { return call_count_; }
  void SetHook(Hook hook) { hook_ = std::move(hook); }

 private:
  std::vector<AddressRange> smram_;
  std::deque<ValidationCall> calls_;
  std::uint64_t call_count_ = 0;
  Hook hook_;
};

}  // namespace host
