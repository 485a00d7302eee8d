/*
 * Turns a JSON spec into a defaults file and reports what was written. Parsing the arguments only
 * checks them and returns a command holding the two paths; the work happens when that command is
 * run with a session. It then goes through reading, parsing, building and writing, and the first
 * step that fails ends it with a message.
 */
#include "tools/varstore/command_table.h"

#include <filesystem>

#include "tools/varstore/command_args.h"
#include "tools/varstore/defaults_file.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/session.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// The bytes become text unchanged. On failure `error` holds the reader's message, which Make
// prints as it is.
std::optional<std::string> ReadText(const std::string& path, std::string* error) {
  auto bytes = FileBytesRead(path, FILE_BYTES_IMAGE_LIMIT, error);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

CommandStatus Make(Session& session, const std::string& specPath, const std::filesystem::path& outPath) {
  Output& out = session.Out();
  std::string error;
  const auto text = ReadText(specPath, &error);
  if (!text) return out.Problem(error);
  // Parse and build errors get the spec's path in front, since they concern its content. Both
  // steps come before the write, so a bad spec never touches the output file.
  const auto spec = DefaultsDefinitionParse(*text, &error);
  if (!spec) return out.Problem(specPath + ": " + error);
  const auto file = BuildDefaultsFile(*spec, &error);
  if (!file) return out.Problem(specPath + ": " + error);
  if (!FileBytesWrite(outPath.string(), *file, &error)) return out.Problem(error);
  // The file itself went to standard output; a summary there would corrupt it.
  if (outPath == "-") return CommandStatus::Done;
  // An absent manufacturing set differs from an empty one: JSON shows null for the first and 0 for
  // the second, and the text summary leaves out MfgDefaults only for the first.
  const std::size_t mfg = spec->manufacturing ? spec->manufacturing->size() : 0;
  Json made = Json(Json::Object{{"file", outPath.string()},
                                {"size", std::uint64_t{file->size()}},
                                {"std", std::uint64_t{spec->standard.size()}},
                                {"mfg", spec->manufacturing ? Json(std::uint64_t{mfg}) : Json()}});
  std::string summary = outPath.string() + ": " + std::to_string(file->size()) + " bytes, StdDefaults with " +
                        CountOf(spec->standard.size(), "variable", "variables");
  if (spec->manufacturing) summary += ", MfgDefaults with " + CountOf(mfg, "variable", "variables");
  out.Value(made, summary + "\n");
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand MkdefaultsParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1, {"--out"}), &error);
  if (!parsed) return CommandUsageError(error);
  const auto outPath = parsed->Value("--out");
  if (!outPath) return CommandUsageError("mkdefaults needs --out FILE");
  const std::string spec = parsed->positional.front();
  // Both paths are captured by value, so the command can run after `args` is gone.
  return CommandOffline(
      [spec, out = std::filesystem::path(*outPath)](Session& session) { return Make(session, spec, out); });
}

}  // namespace tool
