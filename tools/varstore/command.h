// One command of the tool as its table row declares it: the arguments are parsed first,
// into an action that runs later on a session. A script parses all its lines before the
// machine boots, so a line that is unusable stops the run before anything happens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/global_options.h"
#include "tools/varstore/output.h"
#include "tools/varstore/variable_name.h"

namespace tool {

class Session;
struct FlashLayout;

using CommandAction = std::function<CommandStatus(Session&)>;
// What the command can judge only once the flash layout is known, before anything boots:
// an empty text when it can run, the usage error otherwise.
using CommandPrecheck = std::function<std::string(const FlashLayout&)>;

// What a command may do to the variables, so the runner can tell the user what else changed.
enum class CommandEffect : std::uint8_t {
  ReadsOnly,        // the flash file is kept as it was unless --save
  Changes,          // may change the flash
  WritesVariables,  // a variable write: other variables it dropped are reported
};

struct ParsedCommand {
  std::string error;         // set: a usage error, printed with the row's usage line (exit 2)
  bool needsMachine = true;  // false: runs offline, on a session without machine
  CommandAction action;
  CommandEffect effect = CommandEffect::Changes;
  std::optional<VariableName> names;  // the variable a write is about, not reported as dropped
  CommandPrecheck precheck;
  std::optional<Via> via;  // a script line's own --via
};

ParsedCommand CommandUsageError(std::string error);
ParsedCommand CommandOnMachine(CommandAction action);
ParsedCommand CommandOffline(CommandAction action);
// A command on the machine that only reads, and a write of `variable`.
ParsedCommand CommandReading(CommandAction action);
ParsedCommand CommandWriting(const VariableName& variable, CommandAction action);

// The words after the command name; global options are already taken out.
using CommandParser = ParsedCommand (*)(const std::vector<std::string>& args);

}  // namespace tool
