#include "tools/varstore/command_table.h"

#include <algorithm>

#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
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

CommandStatus FlashWrite(Session& session, std::uint64_t offset, const std::string& file) {
  const auto read = FileBytesRead(file);
  if (!read) return session.Out().Problem("cannot read " + file);
  const std::vector<std::uint8_t>& bytes = *read;
  host::NorFlash& flash = session.BootedMachine().Flash();
  if (offset > flash.Size() || bytes.size() > flash.Size() - offset) {
    return session.Out().Problem(file + " does not fit into the flash part at that offset");
  }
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
  return CommandOnMachine([offset = *offset, file = parsed->positional[1]](Session& session) {
    return FlashWrite(session, offset, file);
  });
}

}  // namespace tool
