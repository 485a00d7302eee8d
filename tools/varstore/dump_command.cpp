#include "tools/varstore/command_table.h"

#include "tools/varstore/booted_dump.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/session.h"
#include "tools/varstore/store_dump.h"

namespace tool {
namespace {

// The smallest image that can hold a store: one GUID table entry.
constexpr std::size_t MIN_IMAGE_SIZE = 16;

CommandStatus DumpFile(Session& session, const std::string& file, std::uint32_t startupFlags) {
  Output& out = session.Out();
  std::string error;
  auto bytes = FileBytesRead(file, FILE_BYTES_IMAGE_LIMIT, &error);
  if (!bytes) return out.Problem(error);
  if (bytes->size() < MIN_IMAGE_SIZE) {
    out.Note(file + " is not a store image: " + std::to_string(bytes->size()) + " bytes is too small");
    return CommandStatus::FirmwareError;
  }
  DumpRequest request;
  request.image = std::move(*bytes);
  request.startupFlags = startupFlags;
  const Json description = DescribeStoreImage(std::move(request));
  out.Value(description, DumpAsText(description));
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand DumpParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 1, {"--startup-flags"}),
                                       &error);
  if (!parsed) return CommandUsageError(error);
  if (parsed->positional.empty()) {
    // The booted machine started with the run's flags: they go before the command.
    if (parsed->Has("--startup-flags")) return CommandUsageError("dump without FILE takes no --startup-flags of its own");
    return CommandReading([](Session& session) { return DumpBootedStores(session); });
  }
  std::uint32_t flags = 0;
  if (auto text = parsed->Value("--startup-flags")) {
    auto n = NumberFromText(*text, UINT32_MAX);
    if (!n) return CommandUsageError("bad start-up flags: " + *text);
    flags = static_cast<std::uint32_t>(*n);
  }
  const std::string file = parsed->positional.front();
  return CommandOffline([file, flags](Session& session) { return DumpFile(session, file, flags); });
}

}  // namespace tool
