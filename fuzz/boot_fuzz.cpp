// Boots the variable driver over flash bytes from the input (one or two areas of a size the
// input picks, any start-up flags): the load, the choice between the areas, their repair and
// the start-up reset to defaults must cope with whatever the flash holds. A boot that fails
// must give back all the SMRAM it took; a boot that succeeds then serves requests through
// the communication buffer, each of which must give back its SMRAM, and boots once more
// over what it left in flash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/platform.h"

// Input: a layout byte (bit 0 a backup area, bits 1-2 the area size, bits 3-6 the start-up
// flags), the main area and the backup area as DecodeArea reads them, a request count, then
// the requests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t layout = input.Byte();
  const bool backup = (layout & 1) != 0;
  host::PlatformConfig config = fuzz::SmallMachine(fuzz::AreaSizeChoice(layout >> 1), backup);
  config.startup_flags = (layout >> 3) & 0x0F;
  config.defaults_file = fuzz::BuiltinDefaults();
  host::MemoryUsage before;
  config.before_entries = [&before](host::Platform& p) { before = p.Smram().Outstanding(); };

  host::Platform machine(config);
  fuzz::WriteArea(machine, input, 0);
  if (backup) fuzz::WriteArea(machine, input, machine.Config().area_size);
  const unsigned requests = input.Byte() % 48;

  if (!fuzz::BootVariableDriver(machine, before)) return 0;
  fuzz::RunVariableRequests(machine, input, requests);
  if (!fuzz::BootVariableDriver(machine, before)) return 0;
  fuzz::RunVariableRequests(machine, input, 4);
  return 0;
}
