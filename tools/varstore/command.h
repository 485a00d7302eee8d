// One command of the tool as its table row declares it: the arguments are parsed first,
// into an action that runs later on a session. A script parses all its lines before the
// machine boots, so a line that is unusable stops the run before anything happens.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/varstore/output.h"

namespace tool {

class Session;

using CommandAction = std::function<CommandStatus(Session&)>;

struct ParsedCommand {
  std::string error;         // set: a usage error, printed with the row's usage line (exit 2)
  bool needsMachine = true;  // false: runs offline, on a session without machine
  CommandAction action;
};

ParsedCommand CommandUsageError(std::string error);
ParsedCommand CommandOnMachine(CommandAction action);
ParsedCommand CommandOffline(CommandAction action);

// The words after the command name; global options are already taken out.
using CommandParser = ParsedCommand (*)(const std::vector<std::string>& args);

}  // namespace tool
