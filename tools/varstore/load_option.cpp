/*
 * Converts between the bytes of a load option and its fields. Parsing walks the buffer once with a
 * single offset, from the fixed fields through the description to the device paths, and whatever
 * remains is optional data. Writing lays the same parts out in the same order.
 */
#include "tools/varstore/load_option.h"

#include "platform/little_endian.h"

namespace tool {
namespace {

constexpr std::size_t FIXED_SIZE = 6;  // Attributes and FilePathListLength

}  // namespace

LoadOptionParse LoadOptionParseBytes(const std::vector<std::uint8_t>& bytes) {
  LoadOptionParse result;
  // The shortest accepted input is 8 bytes: 6 fixed ones and the NUL of an empty description.
  if (bytes.size() < FIXED_SIZE + 2) {
    result.error = "offset 0: " + std::to_string(bytes.size()) + " bytes, too short for a load option";
    return result;
  }
  LoadOption option;
  option.attributes = LoadLe32(bytes.data());
  const std::size_t pathLength = LoadLe16(bytes.data() + 4);
  std::size_t at = FIXED_SIZE;
  for (;;) {
    // `at` never passes the size, so the subtraction cannot wrap. With 9 bytes and one non-NUL
    // unit, `at` is 8, one byte is left, and the error names offset 8.
    if (bytes.size() - at < 2) {
      result.error = "offset " + std::to_string(at) + ": the description has no NUL";
      return result;
    }
    const char16_t unit = static_cast<char16_t>(LoadLe16(bytes.data() + at));
    at += 2;
    if (unit == 0) break;
    option.description.push_back(unit);
  }
  // For the description "A", `at` is now 10. In 16 bytes a path length of 4 takes bytes 10 to 13
  // and leaves 14 and 15 as optional data; a length of 7 is refused.
  if (pathLength > bytes.size() - at) {
    result.error = "offset 4: FilePathListLength " + std::to_string(pathLength) + " reaches past the " +
                   std::to_string(bytes.size()) + " bytes";
    return result;
  }
  option.filePathList.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + pathLength));
  option.optionalData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + pathLength), bytes.end());
  result.option = std::move(option);
  return result;
}

std::vector<std::uint8_t> LoadOptionBytes(const LoadOption& option) {
  // The vector starts zeroed, so the extra unit is the NUL and the loop below need not write it.
  // "Boot" gives 6 + 2 * 5 = 16 bytes.
  std::vector<std::uint8_t> bytes(FIXED_SIZE + 2 * (option.description.size() + 1));
  StoreLe32(bytes.data(), option.attributes);
  StoreLe16(bytes.data() + 4, static_cast<std::uint16_t>(option.filePathList.size()));
  for (std::size_t i = 0; i < option.description.size(); ++i) {
    StoreLe16(bytes.data() + FIXED_SIZE + 2 * i, option.description[i]);
  }
  bytes.insert(bytes.end(), option.filePathList.begin(), option.filePathList.end());
  bytes.insert(bytes.end(), option.optionalData.begin(), option.optionalData.end());
  return bytes;
}

}  // namespace tool
