// The store replacement protocol over fuzzed images: MergePreservedVariables with and
// without Apply over a caller's image in SMRAM or outside it, and SwitchStoreAreas to an
// area of the flash the input wrote, with any backup area and size. Whatever the image
// holds, the driver must refuse it or merge into it without reading outside it, keep no
// SMRAM from a merge, and go on serving requests afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/platform.h"
#include "platform/guids.h"
#include "platform/memory_types.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/update/store_replacement.h"

namespace {

std::size_t ImageSize(fuzz::FuzzInput& input, std::size_t area) {
  switch (input.Byte() % 4) {
    case 0:
      return area / 2;
    case 1:
      return 1 + input.Le16() % area;
    default:
      return area;
  }
}

void Merge(fuzz::FuzzInput& input, host::Platform& machine, const StoreReplacementProtocol& protocol) {
  const std::uint8_t how = input.Byte();
  const BOOLEAN apply = (how & 1) != 0 ? TRUE : FALSE;
  const bool inSmram = (how & 2) == 0;
  const std::size_t area = machine.Config().area_size;
  const std::vector<std::uint8_t> image = fuzz::DecodeArea(input, apply ? area : ImageSize(input, area));
  void* buffer = nullptr;
  const EFI_STATUS allocated = inSmram
                                   ? machine.Smst()->SmmAllocatePool(EfiRuntimeServicesData, image.size(), &buffer)
                                   : machine.BootMemory().Allocate(EfiBootServicesData, image.size(), &buffer);
  if (EfiError(allocated)) return;
  std::copy(image.begin(), image.end(), static_cast<std::uint8_t*>(buffer));
  const fuzz::SmramLeakCheck leak(machine);
  (void)protocol.MergePreservedVariables(nullptr, buffer, image.size(), apply);
  leak.Expect("a merge kept SMRAM");
  if (inSmram) {
    machine.Smst()->SmmFreePool(buffer);
  } else {
    machine.BootMemory().Free(buffer);
  }
}

// The new area goes into the flash the store HOB left unused: the second half of the part.
void Switch(fuzz::FuzzInput& input, host::Platform& machine, const StoreReplacementProtocol& protocol) {
  const std::uint32_t area = machine.Config().area_size;
  const std::uint64_t base = machine.Config().flash_base;
  fuzz::WriteArea(machine, input, area);
  const std::uint8_t how = input.Byte();
  const std::uint64_t backups[] = {0, base, base + area, base + area / 2};
  const std::uint64_t sizes[] = {area, area / 2, area / 4, static_cast<std::uint64_t>(input.Le16())};
  (void)protocol.SwitchStoreAreas(nullptr, base + area, backups[how % 4], sizes[(how >> 2) % 4]);
}

}  // namespace

// Input: a layout byte (bits 1-2 the area size, bit 3 the running store has the second half
// as its backup area), the main area as DecodeArea reads it, requests, then up to four
// replacement calls each followed by requests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t layout = input.Byte();
  host::PlatformConfig config = fuzz::SmallMachine(fuzz::AreaSizeChoice(layout >> 1), true);
  const std::uint32_t area = config.area_size;
  const bool backup = (layout & 0x08) != 0;
  config.store_hob_fields = host::StoreHobFields{config.flash_base, backup ? config.flash_base + area : 0, area, 0};
  config.defaults_file = fuzz::BuiltinDefaults();
  host::Platform machine(config);
  fuzz::WriteArea(machine, input, 0);
  if (!machine.Boot({VarStoreSmmEntry}).Succeeded()) return 0;
  const auto* protocol =
      static_cast<const StoreReplacementProtocol*>(machine.LocateSmmProtocol(NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID));
  if (protocol == nullptr) fuzz::Fail("the store replacement protocol is not installed");

  fuzz::RunVariableRequests(machine, input, input.Byte() % 8);
  for (unsigned call = 0; call < 4 && !input.Empty(); ++call) {
    if (input.Byte() < 0xC0) {
      Merge(input, machine, *protocol);
    } else {
      Switch(input, machine, *protocol);
    }
    fuzz::RunVariableRequests(machine, input, input.Byte() % 8);
  }
  return 0;
}
