// ResyncStore over flash changed behind the driver: a booted machine serves some requests,
// then an outside agent changes the flash (single bytes, runs of bytes, or a whole area
// re-flashed with an image of its own), and the next writes must find out and reload,
// rebuild or refuse without reading outside the image or keeping SMRAM.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/platform.h"
#include "varstore/startup/var_store_entry.h"

namespace {

// The flash as another agent leaves it: it may write any bytes, erased or not.
void ChangeBehindTheDriver(fuzz::FuzzInput& input, host::Platform& machine) {
  std::span<std::uint8_t> flash = machine.Flash().Bytes();
  const std::uint32_t area = machine.Config().area_size;
  const unsigned changes = 1 + input.Byte() % 6;
  for (unsigned i = 0; i < changes && !input.Empty(); ++i) {
    const std::uint8_t kind = input.Byte();
    if (kind < 0x20) {
      // A whole area re-flashed, main or backup.
      fuzz::WriteArea(machine, input, machine.Config().backup_area && (kind & 1) != 0 ? area : 0);
    } else {
      const std::size_t at = input.Le32() % flash.size();
      const std::vector<std::uint8_t> bytes = input.Take(std::min<std::size_t>(kind % 64 + 1, flash.size() - at));
      std::copy(bytes.begin(), bytes.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

}  // namespace

// Input: a layout byte (bit 0 a backup area, bits 1-2 the area size), the main area as
// DecodeArea reads it, requests before the change, the change, then requests after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t layout = input.Byte();
  host::PlatformConfig config = fuzz::SmallMachine(fuzz::AreaSizeChoice(layout >> 1), (layout & 1) != 0);
  config.defaults_file = fuzz::BuiltinDefaults();
  host::Platform machine(config);
  fuzz::WriteArea(machine, input, 0);
  if (!machine.Boot({VarStoreSmmEntry}).Succeeded()) return 0;
  fuzz::RunVariableRequests(machine, input, input.Byte() % 16);
  ChangeBehindTheDriver(input, machine);
  fuzz::RunVariableRequests(machine, input, 32);
  return 0;
}
