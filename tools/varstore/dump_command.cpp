/*
 * Parses the dump command and describes a store image file. DumpParse checks the arguments and
 * returns a command holding a lambda, so the file is read only when that lambda runs with a
 * session. DumpFile then decides whether the file holds one area or two, describes a single area,
 * and for a pair adds the state of both. Text and JSON are built side by side and handed to the
 * session's output together.
 */
#include "tools/varstore/command_table.h"

#include <cstdio>

#include "tools/varstore/booted_dump.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/number_text.h"
#include "tools/varstore/session.h"
#include "tools/varstore/store_check.h"
#include "tools/varstore/store_dump.h"
#include "varstore/store/store_area.h"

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
  // A file of two areas is described as start-up takes it: the area it would load, with the
  // state of both.
  const bool pair = session.Options().backup || StoreImageAreaCount(*bytes) == 2;
  // Each area is exactly half the file, so an odd size cannot be split. A file of 0x20000 bytes
  // has areas of 0x10000 at offsets 0 and 0x10000.
  if (pair && bytes->size() % 2 != 0) return out.Problem(file + " cannot hold two areas of one size");
  const std::size_t areaSize = pair ? bytes->size() / 2 : bytes->size();
  // `inUse` is a byte offset, not an index: it is the start of the copied range below and is
  // compared with the offsets in the loop.
  const std::size_t inUse = pair ? StoreDumpAreaInUse(*bytes, areaSize, true) : 0;
  DumpRequest request;
  request.image.assign(bytes->begin() + static_cast<std::ptrdiff_t>(inUse),
                       bytes->begin() + static_cast<std::ptrdiff_t>(inUse + areaSize));
  request.startupFlags = startupFlags;
  Json description = DescribeStoreImage(std::move(request));
  std::string text = DumpAsText(description);
  if (pair) {
    Json areas = Json::MakeArray();
    std::string header;
    // Visits offset 0 and then `areaSize`. The minimum size checked above keeps `areaSize` above
    // 0, without which the loop would not end.
    for (std::size_t offset = 0; offset < bytes->size(); offset += areaSize) {
      const char* name = offset == 0 ? "main" : "backup";
      const unsigned state = StoreAreaState(bytes->data() + offset, areaSize);
      areas.Push(Json(Json::Object{
          {"name", name}, {"offset", std::uint64_t{offset}}, {"state", state}, {"in_use", offset == inUse}}));
      char line[96];
      std::snprintf(line, sizeof line, "%s area at 0x%zx: state 0x%02x%s\n", name, offset, state,
                    offset == inUse ? ", the one start-up loads (described below)" : "");
      header += line;
    }
    // The text was made before "areas" is set, so the pair reaches the text output through
    // `header` alone.
    description.Set("areas", areas);
    text = header + text;
  }
  out.Value(description, text);
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand DumpParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(0, 1, {"--startup-flags"}), &error);
  if (!parsed) return CommandUsageError(error);
  if (parsed->positional.empty()) {
    // The booted machine started with the run's flags: they go before the command.
    if (parsed->Has("--startup-flags"))
      return CommandUsageError("dump without FILE takes no --startup-flags of its own");
    return CommandReading([](Session& session) { return DumpBootedStores(session); });
  }
  std::uint32_t flags = 0;
  if (auto text = parsed->Value("--startup-flags")) {
    // The flags must fit in 32 bits, which makes the narrowing cast below lossless. Without the
    // option they stay 0.
    auto n = NumberFromText(*text, UINT32_MAX);
    if (!n) return CommandUsageError("bad start-up flags: " + *text);
    flags = static_cast<std::uint32_t>(*n);
  }
  const std::string file = parsed->positional.front();
  // The lambda captures copies, because it outlives the locals of DumpParse.
  return CommandOffline([file, flags](Session& session) { return DumpFile(session, file, flags); });
}

}  // namespace tool
