/*
 * Checks buffer ranges against the SMRAM ranges and records the outcome. Calls through the
 * protocol reach Validate on the current platform's instance, which takes its answer from Verdict;
 * Verdict changes nothing, so it can be asked without leaving a record.
 */
#include "host/buffer_validation.h"

#include <limits>

#include "host/platform.h"

namespace host {
namespace {

constexpr std::uint64_t ADDRESS_MAX = std::numeric_limits<std::uint64_t>::max();

EFI_STATUS EFIAPI ValidateBufferRoute(const void* Buffer, UINTN Size) {
  return PlatformRoute([&](Platform& p) { return p.Validation().Validate(Buffer, Size); });
}

// Constant-initialised and never written: drivers only ever see it through a pointer.
NVRAM_BUFFER_VALIDATION_PROTOCOL gBufferValidationTable = {&ValidateBufferRoute};

}  // namespace

bool RangeTouches(std::uint64_t address, std::uint64_t size, const AddressRange& range) {
  if (range.size == 0) {
    return false;
  }
  // Compares last bytes, since address + size would wrap to 0 for a range ending at the top of the
  // address space. Base 0x1000 with size 0x1000 ends at 0x1FFF, so 0x2000 does not touch it.
  const std::uint64_t last = size == 0 ? address : address + (size - 1);
  const std::uint64_t rangeLast = range.base + (range.size - 1);
  return address <= rangeLast && range.base <= last;
}

BufferValidation::BufferValidation(std::vector<AddressRange> smram) : smram_(std::move(smram)) {}

EFI_STATUS BufferValidation::Verdict(std::uint64_t address, std::uint64_t size) const {
  if (address == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes before the loop because RangeTouches needs a range that does not wrap. At ADDRESS_MAX,
  // size 1 passes and size 2 is refused.
  if (size != 0 && size - 1 > ADDRESS_MAX - address) {
    return EFI_INVALID_PARAMETER;
  }
  for (const AddressRange& range : smram_) {
    if (RangeTouches(address, size, range)) {
      return EFI_ACCESS_DENIED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS BufferValidation::Validate(const void* buffer, UINTN size) {
  const ValidationCall call{reinterpret_cast<std::uintptr_t>(buffer), size,
                            Verdict(reinterpret_cast<std::uintptr_t>(buffer), size)};
  if (calls_.size() == KEPT_CALLS) {
    calls_.pop_front();
  }
  calls_.push_back(call);
  ++call_count_;
  if (hook_) {
    hook_(call);
  }
  return call.verdict;
}

NVRAM_BUFFER_VALIDATION_PROTOCOL* BufferValidation::Protocol() const { return &gBufferValidationTable; }

}  // namespace host
