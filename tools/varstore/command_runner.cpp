/*
 * Runs a parsed command's action between BeginResult and EndResult, and for a variable write lists
 * the names before and after to find what else vanished. The losses go out twice: as a note for
 * the reader and as a JSON array handed to EndResult. The interface chosen by UseVia covers both
 * listings as well as the action, and is reset at the end.
 */
#include "tools/varstore/command_runner.h"

#include "tools/varstore/session.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// Keeps the order of `before` and leaves out `named`; variables that are only in `after` are not
// looked at.
std::vector<VariableName> Missing(const std::vector<VariableName>& before, const std::vector<VariableName>& after,
                                  const std::optional<VariableName>& named) {
  std::vector<VariableName> missing;
  for (const VariableName& variable : before) {
    if (named && VariableNameSame(variable, *named)) continue;
    bool kept = false;
    for (const VariableName& now : after) kept = kept || VariableNameSame(variable, now);
    if (!kept) missing.push_back(variable);
  }
  return missing;
}

std::optional<std::vector<VariableName>> Names(Session& session) {
  EFI_STATUS failed = EFI_SUCCESS;
  return VariableNamesList(session.Variables(), &failed);
}

}  // namespace

CommandStatus CommandRun(Session& session, const ParsedCommand& command, std::optional<std::size_t> line) {
  session.UseVia(command.via);
  std::optional<std::vector<VariableName>> before;
  if (command.effect == CommandEffect::WritesVariables && session.Booted()) before = Names(session);
  Output& out = session.Out();
  out.BeginResult();
  const CommandStatus status = command.action(session);
  std::optional<Json> dropped;
  // `before` is set only if the session was booted, which is why BootedMachine can be asked here.
  // After a power cut no second listing is tried, and a listing that yields no value just skips
  // the comparison.
  if (before && !session.BootedMachine().PowerCut()) {
    if (const auto after = Names(session)) {
      const std::vector<VariableName> missing = Missing(*before, *after, command.names);
      if (!missing.empty()) {
        dropped = Json::MakeArray();
        std::string list;
        for (const VariableName& variable : missing) {
          dropped->Push(
              Json(Json::Object{{"name", Json::FromUtf16(variable.Name)}, {"guid", GuidToText(variable.Guid)}}));
          list += (list.empty() ? "" : ", ") + VariableNameToText(variable);
        }
        out.Note("the firmware dropped " + std::to_string(missing.size()) + " other variable" +
                 (missing.size() == 1 ? "" : "s") + " while writing: " + list);
      }
    }
  }
  out.EndResult(line, dropped ? &*dropped : nullptr);
  session.UseVia(std::nullopt);
  return status;
}

}  // namespace tool
