/*
 * Builds the ParsedCommand values that command parsers return: a usage error holds only its text,
 * the others an action and its declared effect. CommandReading and CommandWriting start from
 * CommandOnMachine, whose effect stays at the default Changes, and then narrow it.
 */
#include "tools/varstore/command.h"

namespace tool {

ParsedCommand CommandUsageError(std::string error) {
  ParsedCommand parsed;
  parsed.error = std::move(error);
  return parsed;
}

ParsedCommand CommandOnMachine(CommandAction action) {
  ParsedCommand parsed;
  parsed.action = std::move(action);
  return parsed;
}

ParsedCommand CommandOffline(CommandAction action) {
  ParsedCommand parsed;
  parsed.needsMachine = false;
  // It reads files; what a script of such lines boots is not for it to keep.
  parsed.effect = CommandEffect::ReadsOnly;
  parsed.action = std::move(action);
  return parsed;
}

ParsedCommand CommandReading(CommandAction action) {
  ParsedCommand parsed = CommandOnMachine(std::move(action));
  parsed.effect = CommandEffect::ReadsOnly;
  return parsed;
}

ParsedCommand CommandWriting(const VariableName& variable, CommandAction action) {
  ParsedCommand parsed = CommandOnMachine(std::move(action));
  parsed.effect = CommandEffect::WritesVariables;
  // The runner skips this name when it looks for dropped variables, so deleting it is not reported
  // as a loss.
  parsed.names = variable;
  return parsed;
}

}  // namespace tool
