/*
 * Turns a script's text into one command that runs its lines in order on a single session, and
 * provides the command that reboots that session's machine. ParseLines reads the whole text into a
 * list of parsed lines, ScriptCommand wraps the list with a combined effect and precheck, and
 * RunLines later hands each line to CommandRun. The line number travels with each command so that
 * parse errors, precheck problems and output can name the line they come from.
 */
#include "tools/varstore/command_table.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>

#include "tools/varstore/command_args.h"
#include "tools/varstore/command_runner.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/flash_file.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/script_words.h"
#include "tools/varstore/session.h"
#include "tools/varstore/status_names.h"

namespace tool {
namespace {

// The number counts from 1 and includes blank and comment lines, so it matches what an editor
// shows.
struct ScriptLine {
  std::size_t number = 0;
  ParsedCommand command;
};

std::string LineContext(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// Tells whether a word after the command is a global option that the command does not also list
// among its own. It needs a non-empty line whose first word is in the command table; ParseLines
// makes sure of both before calling.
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

// A line may choose its own interface: locks, phases and volatile variables live only
// inside one boot, so only within one script can the interfaces be compared.
std::optional<Via> TakeVia(std::vector<std::string>& words, std::string* error) {
  std::optional<Via> via;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--via") continue;
    // The option is refused when it is repeated, when it ends the line, or when the next word
    // names no interface.
    if (via || i + 1 >= words.size() || !ViaFromText(words[i + 1])) {
      *error = via ? "--via given twice" : "--via takes smi, smm, comm or runtime";
      return std::nullopt;
    }
    via = ViaFromText(words[i + 1]);
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(i + 2));
    // The erase moved the next word into position i, so stepping back lets the loop's increment
    // land on it. With "--via smm" at the start of a line, i wraps below 0 and the increment
    // brings it back to 0, which is well defined for an unsigned type.
    --i;
  }
  // A line without --via and a line with a bad one both return nothing. The error text tells them
  // apart, so it is cleared here and the caller tests it.
  if (!via) error->clear();
  return via;
}

// Every line is parsed before the first runs: a script with an unusable line does nothing.
// `fromStandardInput`: the script itself is standard input, so no line can read it too.
std::optional<std::vector<ScriptLine>> ParseLines(std::istream& in, bool fromStandardInput, std::string* error) {
  std::vector<ScriptLine> lines;
  std::string text;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    auto words = ScriptLineWords(text, error);
    if (!words) {
      *error = LineContext(number) + *error;
      return std::nullopt;
    }
    const std::optional<Via> via = TakeVia(*words, error);
    if (!error->empty()) {
      *error = LineContext(number) + *error;
      return std::nullopt;
    }
    // Blank and comment lines have no words. The test comes after TakeVia, so a line holding only
    // --via and its value is skipped too, and words->front() below has a word to return.
    if (words->empty()) continue;
    const CommandRow* row = CommandFind(words->front());
    // Refusing "script" here keeps scripts from nesting.
    if (row == nullptr || row->name == "script") {
      *error = LineContext(number) + "not a command of a script: " + words->front();
      return std::nullopt;
    }
    // A "-" directly after --out is let through, since there it does not ask to read standard
    // input.
    for (std::size_t i = 1; fromStandardInput && i < words->size(); ++i) {
      if ((*words)[i] == "-" && (*words)[i - 1] != "--out") {
        *error = LineContext(number) + "standard input holds the script; a line cannot read it too";
        return std::nullopt;
      }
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
    // CommandParse never saw the --via words, so the line's choice is attached afterwards. It
    // stays empty when the line made none.
    command.via = via;
    lines.push_back({number, std::move(command)});
  }
  return lines;
}

// A firmware error on a line does not stop the script, but the script then answers one too;
// an unusable line or a power cut stops it.
CommandStatus RunLines(Session& session, const std::vector<ScriptLine>& lines) {
  CommandStatus outcome = CommandStatus::Done;
  for (const ScriptLine& line : lines) {
    session.Out().SetContext(LineContext(line.number));
    const CommandStatus status = CommandRun(session, line.command, line.number);
    // The power cut is tested before the status, so a line interrupted by it does not end the
    // script as unusable. The answer is then the outcome of the lines before it.
    if (session.BootedMachine().PowerCut()) break;
    if (status == CommandStatus::Unusable) return status;
    if (status == CommandStatus::FirmwareError) outcome = status;
  }
  // Output after the last line belongs to no line, so the prefix is removed.
  session.Out().SetContext("");
  return outcome;
}

// The script only reads when every line does; its lines' checks against the flash layout
// run before the machine boots.
ParsedCommand ScriptCommand(std::vector<ScriptLine> lines) {
  // One changing line is enough: a script of nine reading lines and one writing line counts as
  // changing.
  CommandEffect effect = CommandEffect::ReadsOnly;
  for (const ScriptLine& line : lines) {
    if (line.command.effect != CommandEffect::ReadsOnly) effect = CommandEffect::Changes;
  }
  // The action and the precheck both outlive this function and need the same lines. Sharing one
  // const list avoids a second copy and keeps it alive until the last of them is gone.
  auto shared = std::make_shared<const std::vector<ScriptLine>>(std::move(lines));
  ParsedCommand command = CommandOnMachine([shared](Session& session) { return RunLines(session, *shared); });
  command.effect = effect;
  command.precheck = [shared](const FlashLayout& layout) -> std::string {
    for (const ScriptLine& line : *shared) {
      // A command need not have a precheck. The first problem found is returned with its line
      // number, and an empty string means that no line objected.
      if (!line.command.precheck) continue;
      const std::string problem = line.command.precheck(layout);
      if (!problem.empty()) return LineContext(line.number) + problem;
    }
    return "";
  };
  return command;
}

}  // namespace

ParsedCommand ScriptParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const std::string& file = parsed->positional.front();
  std::optional<std::vector<ScriptLine>> lines;
  // Either way the whole script is read here, while parsing, so the action needs neither the file
  // nor standard input when it runs.
  if (file == "-") {
    lines = ParseLines(std::cin, true, &error);
  } else {
    std::ifstream in(file);
    if (!in) return CommandUsageError("cannot read script " + file + ": " + SystemReason(errno));
    lines = ParseLines(in, false, &error);
  }
  if (!lines) return CommandUsageError(error);
  return ScriptCommand(std::move(*lines));
}

ParsedCommand RebootParse(const std::vector<std::string>& args) {
  std::string error;
  if (!CommandArgsParse(args, {}, &error)) return CommandUsageError(error);
  return CommandOnMachine([](Session& session) {
    const EFI_STATUS status = session.BootedMachine().Reboot();
    // The note is for a start that failed without a power cut; after a cut the failure needs no
    // such explanation. The status is answered in both cases.
    if (EfiError(status) && !session.BootedMachine().PowerCut()) {
      session.Out().Note("VarStoreSmm did not start: " + StatusName(status));
    }
    return session.Out().Status(status);
  });
}

}  // namespace tool
