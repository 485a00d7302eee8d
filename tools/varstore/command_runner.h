// Runs one parsed command on a booted session, as the command line and every script line do:
// with the line's own --via, and with the result held until the runner has added what only it
// knows: the script line it answers, and the variables a write dropped besides the one it
// names (a compaction of a full store, or a resynchronisation after an outside re-flash, can
// drop others; the user hears of it now, not by surprise later).
#pragma once

#include <cstddef>
#include <optional>

#include "tools/varstore/command.h"

namespace tool {

CommandStatus CommandRun(Session& session, const ParsedCommand& command, std::optional<std::size_t> line);

}  // namespace tool
