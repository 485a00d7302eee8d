// The tool's offline readers over fuzzed files: `dump` describes and `check` judges any file
// handed to them, a flash image of one or two areas or a bare store image, without reading
// outside it, and every finding names a byte inside the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "tools/varstore/store_check.h"
#include "tools/varstore/store_dump.h"

// Input: one byte of start-up flags and the area count to assume (bit 6: one area, bit 7:
// two; neither: told from the file), then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  std::vector<std::uint8_t> file = input.Rest();

  tool::DumpRequest dump;
  dump.image = file;
  dump.startupFlags = options & 0x0F;
  if ((options & 0x10) != 0) dump.volatileImage = file;
  (void)tool::DumpAsText(tool::DescribeStoreImage(std::move(dump)));

  std::optional<unsigned> areas;
  if ((options & 0xC0) == 0x40) areas = 1;
  if ((options & 0xC0) == 0x80) areas = 2;
  const std::size_t fileSize = file.size();
  for (const tool::CheckFinding& f : tool::CheckStoreImage({std::move(file), areas})) {
    if (f.offset >= fileSize && fileSize != 0) fuzz::Fail("a finding points outside the file");
  }
  return 0;
}
