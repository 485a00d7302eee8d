#include "tools/varstore/command_table.h"

#include <algorithm>
#include <cstdio>

#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/session.h"

namespace tool {
namespace {

// The agent works as flash tools do: it erases every block the new bytes touch, then
// programs the blocks back with the new bytes in place and the old ones around them, so
// only the bytes of FILE change. It goes through the part's own calls, which count and
// which a power cut stops like any other.
EFI_STATUS ReflashBlocks(host::NorFlash& flash, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t block = host::NorFlash::BLOCK_SIZE;
  const std::uint64_t first = offset / block * block;
  const std::uint64_t end = (offset + bytes.size() + block - 1) / block * block;
  std::vector<std::uint8_t> image(end - first);
  EFI_STATUS status = flash.Read(flash.Base() + first, image.size(), image.data());
  if (EfiError(status)) return status;
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset - first));
  const bool wasEnabled = flash.WritesEnabled();
  if (!wasEnabled && EfiError(status = flash.EnableWrites())) return status;
  status = flash.Erase(flash.Base() + first, image.size());
  if (!EfiError(status)) status = flash.Program(flash.Base() + first, image.size(), image.data());
  if (!wasEnabled) flash.DisableWrites();
  return status;
}

bool Fits(std::uint64_t flashSize, std::uint64_t offset, std::size_t size) {
  return offset <= flashSize && size <= flashSize - offset;
}

CommandStatus FlashWrite(Session& session, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  host::NorFlash& flash = session.BootedMachine().Flash();
  if (bytes.empty()) return session.Out().Status(EFI_SUCCESS);
  return session.Out().Status(ReflashBlocks(flash, offset, bytes));
}

}  // namespace

ParsedCommand FlashWriteParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(2, 2), &error);
  if (!parsed) return CommandUsageError(error);
  const auto offset = NumberFromText(parsed->positional[0]);
  if (!offset) return CommandUsageError("bad offset: " + parsed->positional[0]);
  // The bytes are read now, so a script with a missing file does nothing at all.
  const std::string file = parsed->positional[1];
  auto bytes = FileBytesRead(file, FILE_BYTES_IMAGE_LIMIT, &error);
  if (!bytes) return CommandUsageError(error);
  const std::size_t size = bytes->size();
  ParsedCommand command = CommandOnMachine(
      [offset = *offset, bytes = std::move(*bytes)](Session& session) { return FlashWrite(session, offset, bytes); });
  command.precheck = [offset = *offset, size, file](const FlashLayout& layout) -> std::string {
    const std::uint64_t flashSize = std::uint64_t{layout.areaSize} * (layout.backup ? 2 : 1);
    if (Fits(flashSize, offset, size)) return "";
    char where[128];
    std::snprintf(where, sizeof where, " (0x%llx bytes) does not fit into the 0x%llx-byte flash part at 0x%llx",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(flashSize),
                  static_cast<unsigned long long>(offset));
    return file + where;
  };
  return command;
}

}  // namespace tool
