// CheckDefaultsReplacement over a fuzzed defaults image: a write of "StdDefaults" or
// "MfgDefaults" over the one the live store holds, with data that is the current image with
// bytes changed, cut or added, or bytes of the input alone, before or after ready-to-lock
// and with a variable of the defaults locked. Whatever the new image holds, the check must
// read only its bytes, and a refused image must leave the stores as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/platform.h"
#include "platform/guids.h"
#include "platform/smm_variable_protocol.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/comm_buffer_client.h"
#include "varstore/startup/var_store_entry.h"

namespace {

std::vector<std::uint8_t> CurrentImage(const EFI_SMM_VARIABLE_PROTOCOL& smm, const CHAR16* name, UINT32* attributes) {
  UINTN size = 0;
  if (smm.SmmGetVariable(name, &NVRAM_DEFAULTS_GUID, attributes, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  std::vector<std::uint8_t> image(size);
  if (EfiError(smm.SmmGetVariable(name, &NVRAM_DEFAULTS_GUID, attributes, &size, image.data()))) return {};
  image.resize(size);
  return image;
}

// The current image with the input's edits: patches at offsets, then a new length.
std::vector<std::uint8_t> Edited(fuzz::FuzzInput& input, std::vector<std::uint8_t> image) {
  const unsigned patches = input.Byte() % 8;
  for (unsigned i = 0; i < patches && !image.empty(); ++i) {
    const std::size_t at = input.Le16() % image.size();
    const std::vector<std::uint8_t> bytes =
        input.Take(std::min<std::size_t>(1 + input.Byte() % 16, image.size() - at));
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const std::uint8_t resize = input.Byte();
  if (resize >= 0xC0) image.resize(image.size() + (resize - 0xBF), 0xFF);
  if (resize < 0x20 && image.size() > resize) image.resize(image.size() - resize);
  return image;
}

}  // namespace

// Input: a mode byte (bit 0 "MfgDefaults" instead of "StdDefaults", bit 1 start-up flag for
// manufacturing defaults, bit 2 ready-to-lock first, bit 3 lock "Timeout" before it, bit 4
// the image from the input alone, bit 5 through the communication buffer), the image or its
// edits, then requests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  host::PlatformConfig config = fuzz::SmallMachine(0x8000, false);
  config.defaults_file = fuzz::BuiltinDefaults();
  config.startup_flags = (mode & 0x02) != 0 ? 0x01 : 0x00;
  host::Platform machine(config);
  if (!machine.Boot({VarStoreSmmEntry}).Succeeded()) fuzz::Fail("a machine with built-in defaults does not boot");
  const auto* smm =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  if (smm == nullptr) fuzz::Fail("no EFI_SMM_VARIABLE_PROTOCOL");

  const CHAR16* name = reinterpret_cast<const CHAR16*>((mode & 0x01) != 0 ? u"MfgDefaults" : u"StdDefaults");
  tool::CommBufferClient client(machine);
  if ((mode & 0x08) != 0) (void)client.LockVariable({u"Timeout", EFI_GLOBAL_VARIABLE_GUID});
  if ((mode & 0x04) != 0) machine.SignalReadyToLock();

  UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  std::vector<std::uint8_t> image = CurrentImage(*smm, name, &attributes);
  image = (mode & 0x10) != 0 ? input.Take(input.Le16() % 0x2000) : Edited(input, std::move(image));
  const fuzz::SmramLeakCheck leak(machine);
  if ((mode & 0x20) != 0) {
    const std::u16string text(reinterpret_cast<const char16_t*>(name));
    (void)client.SetVariable({text, NVRAM_DEFAULTS_GUID}, attributes, image);
  } else {
    (void)smm->SmmSetVariable(name, &NVRAM_DEFAULTS_GUID, attributes, image.size(),
                              image.empty() ? nullptr : image.data());
  }
  leak.Expect("a defaults write kept SMRAM");
  fuzz::RunVariableRequests(machine, input, 8);
  return 0;
}
