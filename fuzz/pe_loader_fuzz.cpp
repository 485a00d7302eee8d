// Feeds arbitrary bytes to the PE32+ loader's header checks, and maps and relocates what
// they accept: every check must stay inside the file, and an accepted image must map
// within its own size (nothing is run). Seeded with the built driver images.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/pe_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  const std::vector<std::uint8_t> file(data, data + size);
  host::PeLayout layout;
  if (host::PeImageCheck(file, &layout) != host::PeImageFault::None) return 0;
  for (const host::PeSection& s : layout.sections) {
    if (s.raw_size > s.memory_size || std::uint64_t{s.virtual_address} + s.memory_size > layout.image_size) {
      __builtin_trap();
    }
  }
  host::PeImageFault fault = host::PeImageFault::None;
  std::unique_ptr<host::PeImage> image = host::PeImage::Load(file, &fault);
  if (image == nullptr ? fault != host::PeImageFault::MapFailed : image->Size() != layout.image_size) {
    __builtin_trap();
  }
  return 0;
}
