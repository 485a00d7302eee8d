// varstore [OPTIONS] COMMAND [ARGS]: parses the command line, boots the machine when the
// command needs one, runs the command, reports a power cut, saves the flash file when it
// changed and prints the flash counters with --stats.
#pragma once

#include <string>
#include <vector>

namespace tool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FIRMWARE_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_POWER_CUT = 3;

// `args` without the program name. The exit status.
int ToolMain(const std::vector<std::string>& args);

}  // namespace tool
