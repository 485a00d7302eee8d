#include "tools/varstore/command_table.h"

#include <fstream>
#include <iostream>

#include "tools/varstore/command_args.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/script_words.h"
#include "tools/varstore/session.h"
#include "tools/varstore/status_names.h"

namespace tool {
namespace {

struct ScriptLine {
  std::size_t number = 0;
  ParsedCommand command;
};

std::string LineContext(std::size_t number) { return "line " + std::to_string(number) + ": "; }

bool NamesGlobalOption(const std::vector<std::string>& words) {
  const CommandRow* row = CommandFind(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!IsGlobalOptionName(words[i])) continue;
    bool own = false;
    for (const std::string& option : row->ownOptions) own = own || option == words[i];
    if (!own) return true;
  }
  return false;
}

// Every line is parsed before the first runs: a script with an unusable line does nothing.
std::optional<std::vector<ScriptLine>> ParseLines(std::istream& in, std::string* error) {
  std::vector<ScriptLine> lines;
  std::string text;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    const auto words = ScriptLineWords(text, error);
    if (!words) {
      *error = LineContext(number) + *error;
      return std::nullopt;
    }
    if (words->empty()) continue;
    const CommandRow* row = CommandFind(words->front());
    if (row == nullptr || row->name == "script") {
      *error = LineContext(number) + "not a command of a script: " + words->front();
      return std::nullopt;
    }
    if (NamesGlobalOption(*words)) {
      *error = LineContext(number) + "global options go before the script command";
      return std::nullopt;
    }
    ParsedCommand command = CommandParse(*words);
    if (!command.error.empty()) {
      *error = LineContext(number) + command.error + " (usage: " + row->usage + ")";
      return std::nullopt;
    }
    lines.push_back({number, std::move(command)});
  }
  return lines;
}

// A firmware error on a line does not stop the script; an unusable line or a power cut does.
CommandStatus RunLines(Session& session, const std::vector<ScriptLine>& lines) {
  for (const ScriptLine& line : lines) {
    session.Out().SetContext(LineContext(line.number));
    const CommandStatus status = line.command.action(session);
    if (session.BootedMachine().PowerCut()) break;
    if (status == CommandStatus::Unusable) return status;
  }
  session.Out().SetContext("");
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand ScriptParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const std::string& file = parsed->positional.front();
  std::optional<std::vector<ScriptLine>> lines;
  if (file == "-") {
    lines = ParseLines(std::cin, &error);
  } else {
    std::ifstream in(file);
    if (!in) return CommandUsageError("cannot read script " + file);
    lines = ParseLines(in, &error);
  }
  if (!lines) return CommandUsageError(error);
  return CommandOnMachine([lines = std::move(*lines)](Session& session) { return RunLines(session, lines); });
}

ParsedCommand RebootParse(const std::vector<std::string>& args) {
  std::string error;
  if (!CommandArgsParse(args, {}, &error)) return CommandUsageError(error);
  return CommandOnMachine([](Session& session) {
    const EFI_STATUS status = session.BootedMachine().Reboot();
    if (EfiError(status) && !session.BootedMachine().PowerCut()) {
      session.Out().Note("VarStoreSmm did not start: " + StatusName(status));
    }
    return session.Out().Status(status);
  });
}

}  // namespace tool
