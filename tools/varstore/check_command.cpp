#include "tools/varstore/command_table.h"

#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/session.h"
#include "tools/varstore/store_check.h"

namespace tool {
namespace {

CommandStatus Report(Session& session, CheckRequest request) {
  const std::vector<CheckFinding> findings = CheckStoreImage(std::move(request));
  session.Out().Value(FindingsToJson(findings), FindingsAsText(findings));
  return findings.empty() ? CommandStatus::Done : CommandStatus::FirmwareError;
}

CommandStatus Check(Session& session, const std::filesystem::path& file, std::optional<unsigned> areas) {
  std::string error;
  auto bytes = FileBytesRead(file, FILE_BYTES_IMAGE_LIMIT, &error);
  if (!bytes) return session.Out().Problem(error);
  return Report(session, {std::move(*bytes), areas});
}

// The flash file is checked as it lies, before any boot repairs it, in the layout the run
// would give it; within a script, the flash part as the lines before left it.
CommandStatus CheckFlashFile(Session& session) {
  if (session.Booted()) {
    host::Platform& platform = session.Platform();
    const std::span<const std::uint8_t> flash = platform.Flash().Bytes();
    return Report(session, {{flash.begin(), flash.end()}, platform.Config().backup_area ? 2u : 1u});
  }
  std::string error;
  const std::unique_ptr<FlashFile> file = FlashFile::Open(session.Options(), &error);
  if (!file) return session.Out().Problem(error);
  const FlashLayout& layout = file->Layout();
  if (!layout.exists) return session.Out().Problem("there is no flash file " + layout.file.string());
  return Report(session, {file->Bytes(), layout.backup ? 2u : 1u});
}

}  // namespace

ParsedCommand CheckParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 1), &error);
  if (!parsed) return CommandUsageError(error);
  if (parsed->positional.empty()) return CommandOffline([](Session& session) { return CheckFlashFile(session); });
  const std::filesystem::path file = parsed->positional.front();
  // --backup says the file holds two areas; without it the image tells.
  return CommandOffline([file](Session& session) {
    return Check(session, file, session.Options().backup ? std::optional<unsigned>(2) : std::nullopt);
  });
}

}  // namespace tool
