// The buffer-validation service: an SMM protocol that tells the SMI handler whether a
// communication buffer may be used. It refuses any range that touches SMRAM, so that code
// outside SMM can never steer a handler into reading or writing SMRAM through the buffer it
// hands in.
//
// Verdicts: EFI_SUCCESS for a range clear of every SMRAM range; EFI_ACCESS_DENIED for one that
// shares a byte with SMRAM (a zero-size range counts as touching the byte it points at);
// EFI_INVALID_PARAMETER for a null buffer or a range that runs past the top of the address
// space. Every call is recorded; a hook runs after the verdict, where a test plays the other
// processor that rewrites the buffer once it has been checked.
#pragma once

#include <cstdint>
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

  explicit BufferValidation(std::vector<AddressRange> smram);

  EFI_STATUS Validate(const void* buffer, UINTN size);
  EFI_STATUS Verdict(std::uint64_t address, std::uint64_t size) const;

  // The protocol the platform installs; its function reaches the current platform.
  NVRAM_BUFFER_VALIDATION_PROTOCOL* Protocol() const;
  const std::vector<ValidationCall>& Calls() const { return calls_; }
  void SetHook(Hook hook) { hook_ = std::move(hook); }

 private:
  std::vector<AddressRange> smram_;
  std::vector<ValidationCall> calls_;
  Hook hook_;
};

}  // namespace host
