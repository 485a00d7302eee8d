/*
 * Writes the running machine's variables out as JSON, an efivarfs folder or an edk2 volume.
 * Parsing settles every usage error first and returns a command that later runs against a session.
 * That command gathers the variables into memory, then encodes and writes them, so a failed read
 * leaves the target untouched. JSON and edk2 replace a single file or go to standard output, while
 * efivarfs fills a folder. Each step that fails prints its own problem, so its caller only passes
 * the status on.
 */
#include <unistd.h>

#include <span>
#include <system_error>

#include "platform/variable_attributes.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/command_table.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/file_save.h"
#include "tools/varstore/interchange_edk2.h"
#include "tools/varstore/interchange_efivarfs.h"
#include "tools/varstore/interchange_format.h"
#include "tools/varstore/interchange_json.h"
#include "tools/varstore/live_store_image.h"
#include "tools/varstore/session.h"
#include "tools/varstore/text.h"
#include "tools/varstore/variable_walk.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"

namespace tool {
namespace {

// "-" is standard output, as for the tool's other outputs.
bool ToStandardOutput(const std::filesystem::path& target) { return target == "-"; }

// The export replaces a file the way the flash file is saved, so a crash leaves the old
// file or the whole new one and no other file in the folder is touched.
CommandStatus WriteReplacing(Session& session, const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
  std::string error;
  if (ToStandardOutput(path)) {
    return FileBytesWrite("-", bytes, &error) ? CommandStatus::Done : session.Out().Problem(error);
  }
  // Success hands back an open descriptor, which this function has to close; a negative value
  // means failure, with the reason in `error`.
  const int fd = SaveReplacing(SaveTargetOf(path), bytes, &error);
  if (fd < 0) return session.Out().Problem(error);
  ::close(fd);
  return CommandStatus::Done;
}

// Both kinds are left out unless their flag is given.
struct ExportChoice {
  bool includeVolatile = false;
  bool includeDefaults = false;
};

// Reads each variable through the variable services and takes time stamps and key digests from an
// image of the live store. Returns nothing when the walk or any single read fails, after reporting
// the status, so an export never silently lacks a variable.
std::optional<std::vector<InterchangeVariable>> Gather(Session& session, ExportChoice choice) {
  VariableAccess& variables = session.Variables();
  LiveStoreImage image = LiveStoreImageOf(session.Platform(), session.Options().startupFlags);
  NvramStore live = image.Store();
  std::vector<InterchangeVariable> out;
  EFI_STATUS failed = EFI_SUCCESS;
  const EFI_STATUS status = VariableWalk(variables, [&](const VariableName& current) {
    VariableRead read = variables.Get(current);
    if (EfiError(read.status)) {
      // The callback gives the walk no answer, so the walk carries on; only the first failure is
      // kept, to be reported after it.
      if (!EfiError(failed)) failed = read.status;
      return;
    }
    // Attributes 0x6 (boot service and runtime access) lack the non-volatile bit 0x1, so such a
    // variable is skipped by default, while one with 0x7 is kept.
    if ((read.attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && !choice.includeVolatile) return;
    // The defaults images come from the firmware volume at every start-up; another board has
    // its own, so they travel only when asked for.
    const std::u16string name = current.Name;
    if (!choice.includeDefaults && IsDefaultsVariable(name.c_str(), &current.Guid)) return;
    InterchangeVariable v{current, read.attributes, std::move(read.data), std::nullopt, std::nullopt};
    // Only time-based authenticated variables carry a stamp and digest; for others both stay
    // unset, which is different from all zero.
    if (IsTimeBasedAuthenticated(v.attributes)) {
      const StoredAuth auth = StoredAuthOf(live, v.variable);
      v.time = auth.time;
      v.digest = auth.digest;
    }
    out.push_back(std::move(v));
  });
  // The walk's own error takes precedence over a failed read.
  if (EfiError(status) || EfiError(failed)) {
    session.Out().Failure(EfiError(status) ? status : failed);
    return std::nullopt;
  }
  return out;
}

// Checks names, then the folder, and only then writes, so a refusal on either ground comes before
// any variable file exists.
CommandStatus WriteEfivarfs(Session& session, const std::filesystem::path& folder,
                            const std::vector<InterchangeVariable>& variables) {
  std::error_code ec;
  // A file name is one path component; a name with a slash would land elsewhere. Every
  // name is judged before the folder or any file is made.
  for (const InterchangeVariable& v : variables) {
    const std::string name = InterchangeEfivarfsName(v);
    if (name.find('/') != std::string::npos) {
      return session.Out().Problem("cannot name a file after " + name + ": it holds a '/'");
    }
  }
  // An existing folder is no error here, which is why `ec` is tested and not the returned bool.
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec))
    return session.Out().Problem("cannot make the folder " + folder.string());
  // Reading a folder back takes every regular file in it, so leftovers from an earlier export
  // would come back as variables.
  if (!std::filesystem::is_empty(folder, ec)) {
    return session.Out().Problem(folder.string() + " is not empty; export into a new or empty folder");
  }
  for (const InterchangeVariable& v : variables) {
    const std::string name = InterchangeEfivarfsName(v);
    std::string error;
    if (!FileBytesWrite((folder / name).string(), InterchangeEfivarfsBytes(v), &error)) {
      return session.Out().Problem(error);
    }
  }
  return CommandStatus::Done;
}

// Runs the whole export for one format; the summary is printed only when the write succeeded.
CommandStatus Export(Session& session, const std::filesystem::path& target, InterchangeFormat format,
                     ExportChoice choice) {
  const auto variables = Gather(session, choice);
  // Gather has already reported the failure.
  if (!variables) return CommandStatus::FirmwareError;
  CommandStatus status = CommandStatus::Done;
  switch (format) {
    case InterchangeFormat::Json: {
      const std::string text = InterchangeJsonFormat(*variables);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      status = WriteReplacing(session, target, std::span<const std::uint8_t>(bytes, text.size()));
      break;
    }
    case InterchangeFormat::Efivarfs:
      status = WriteEfivarfs(session, target, *variables);
      break;
    case InterchangeFormat::Edk2: {
      // Written over a volume, the export keeps that volume's shape.
      Edk2VolumeShape shape;
      // The reason for a failed read is dropped on purpose: a target that does not exist yet is
      // the normal case, and the default shape then applies. So it does when the old file does not
      // parse as a volume.
      std::string unread;
      const auto old =
          ToStandardOutput(target) ? std::nullopt : FileBytesRead(target.string(), FILE_BYTES_IMAGE_LIMIT, &unread);
      if (old) {
        const Edk2Parse parsed = InterchangeEdk2Parse(*old);
        if (parsed.parse.Ok()) shape = parsed.shape;
      }
      std::string error;
      const std::vector<std::uint8_t> volume = InterchangeEdk2Build(*variables, shape, &error);
      // An empty volume is how the builder signals that the variables do not fit; returning here
      // keeps the old file.
      if (volume.empty()) return session.Out().Problem(error);
      status = WriteReplacing(session, target, volume);
      break;
    }
  }
  if (status != CommandStatus::Done) return status;
  // The export itself went to standard output; a summary there would corrupt it.
  if (ToStandardOutput(target)) return CommandStatus::Done;
  session.Out().Value(
      Json(Json::Object{{"exported", std::uint64_t{variables->size()}}, {"to", target.string()}}),
      "exported " + CountOf(variables->size(), "variable", "variables") + " to " + target.string() + "\n");
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand ExportParse(const std::vector<std::string>& args) {
  std::string error;
  // Exactly one positional argument is required, so positional.front() below is valid.
  const auto parsed = CommandArgsParse(
      args, CommandArgSpecOf(1, 1, {"--format"}, {"--include-volatile", "--include-defaults"}), &error);
  if (!parsed) return CommandUsageError(error);
  const auto text = parsed->Value("--format");
  if (!text) return CommandUsageError(std::string("--format is required: ") + INTERCHANGE_FORMATS);
  const auto format = InterchangeFormatFromText(*text);
  if (!format) return CommandUsageError(InterchangeFormatUnknown(*text));
  if (*format == InterchangeFormat::Efivarfs && ToStandardOutput(parsed->positional.front())) {
    return CommandUsageError("an efivarfs export is a folder of files; it cannot go to standard output");
  }
  const ExportChoice choice{parsed->Has("--include-volatile"), parsed->Has("--include-defaults")};
  if (choice.includeVolatile && *format == InterchangeFormat::Edk2) {
    return CommandUsageError("--include-volatile is for json and efivarfs: a volume holds non-volatile variables");
  }
  // The command runs after this function has returned, so target, format and choice are captured
  // by value.
  return CommandReading([target = parsed->positional.front(), format = *format, choice](Session& session) {
    return Export(session, target, format, choice);
  });
}

}  // namespace tool
