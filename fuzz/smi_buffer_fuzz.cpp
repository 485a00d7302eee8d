// Sends arbitrary communication buffers to the variable driver's SMI handler on a booted
// host machine: the handler must refuse or serve each without touching anything outside
// the buffer and its own SMRAM copies, and give back every pool copy it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "setupmap/setup_map_entry.h"
#include "varstore/startup/var_store_entry.h"

namespace {

host::Platform& Machine() {
  static std::unique_ptr<host::Platform> machine = [] {
    host::PlatformConfig config;
    config.area_size = 0x10000;
    auto m = std::make_unique<host::Platform>(config);
    if (!m->Boot({VarStoreSmmEntry, SetupMapSmmEntry}).Succeeded()) std::abort();
    return m;
  }();
  return *machine;
}

constexpr UINT64 FUNCTION_CODES[] = {SMI_VAR_GET_VARIABLE,  SMI_VAR_GET_NEXT_VARIABLE_NAME,
                                     SMI_VAR_SET_VARIABLE,  SMI_VAR_QUERY_VARIABLE_INFO,
                                     SMI_VAR_LOCK_VARIABLE, SMI_VAR_END_OF_BOOT};
constexpr unsigned CODE_COUNT = sizeof FUNCTION_CODES / sizeof FUNCTION_CODES[0];

}  // namespace

// Byte 0 chooses the misalignment, byte 1 one of the six function codes (or none: the
// buffer goes as it is), so most inputs reach a request's unpacker.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  host::Platform& machine = Machine();
  const std::size_t misalign = data[0] & 7;
  std::vector<std::uint8_t> message;
  const unsigned code = data[1] % (CODE_COUNT + 1);
  if (code < CODE_COUNT) {
    message.resize(SMI_COMM_HEADER_SIZE);
    StoreLe64(message.data(), FUNCTION_CODES[code]);
  }
  message.insert(message.end(), data + 2, data + size);
  const auto mark = machine.Smram().Mark();
  machine.SendSmi(NVRAM_SMM_COMM_GUID, message, misalign);
  if (!machine.Smram().AllocatedSince(mark).empty()) std::abort();  // a request leaked SMRAM
  return 0;
}
