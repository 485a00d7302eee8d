// Where a command's results go: one JSON value per line on standard output with --json, a
// human text otherwise; problems and firmware errors of text mode on standard error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi_status.h"
#include "tools/varstore/json.h"

namespace tool {

// What a command tells the runner.
enum class CommandStatus : std::uint8_t {
  Done,           // exit 0
  FirmwareError,  // exit 1: the firmware answered an error, already printed
  Unusable,       // exit 2: the request could not be carried out as given, already printed
};

class Output {
 public:
  Output(bool json, std::ostream& out, std::ostream& err) : json_(json), out_(out), err_(err) {}

  bool Json() const { return json_; }
  // A prefix for messages, such as "line 4: " while a script runs.
  void SetContext(std::string context) { context_ = std::move(context); }

  // The command's result: `json` on one line, or `text` as it stands.
  void Value(const tool::Json& json, const std::string& text);
  // The answer of a command that only answers a status (set, delete, lock, phase changes):
  // {"status": NAME} in JSON; in text nothing on success, the name otherwise.
  CommandStatus Status(EFI_STATUS status);
  // A firmware error of a command that would have printed a value; `why`, when the tool can
  // tell, says what made the firmware refuse (JSON: "why").
  CommandStatus Failure(EFI_STATUS status, const std::string& why = "");
  // A request that cannot be carried out (bad input file, value out of range).
  CommandStatus Problem(const std::string& message);
  // A line on standard error that changes no outcome.
  void Note(const std::string& message);

  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }

  // From here the JSON values of one command are held, so the runner can add what only it
  // knows ("line", "dropped") before they are printed by EndResult. A value that is not an
  // object is printed as {"line": N, "result": VALUE} when a line number is added.
  void BeginResult();
  void EndResult(std::optional<std::size_t> line, const tool::Json* dropped);

 private:
  void Emit(const tool::Json& json);

  bool json_;
  std::ostream& out_;
  std::ostream& err_;
  std::string context_;
  bool holding_ = false;
  std::vector<tool::Json> held_;
};

}  // namespace tool
