// An image holding what an SMM driver image may not: a static constructor. It is linked
// with the wrong subsystem, without relocations and with a writable code section, so the
// property check must report each of those.
#include "platform/efi_status.h"
#include "platform/system_table.h"

namespace {

// A volatile read cannot be folded into a constant, so the object needs a constructor run.
volatile int gCanarySeed = 3;

struct CanaryCounter {
  CanaryCounter() : value(gCanarySeed) {}
  int value;
};

CanaryCounter gCanaryCounter;

}  // namespace

extern "C" EFI_STATUS EFIAPI CanaryEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return static_cast<EFI_STATUS>(gCanaryCounter.value);
}
