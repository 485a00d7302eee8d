/*
 * Prints a command's answers as JSON lines or as text and turns firmware statuses into the
 * command's outcome. JSON answers go through Emit, which prints at once or, between BeginResult
 * and EndResult, queues them so fields can be added. Text is never queued.
 */
#include "tools/varstore/output.h"

#include <ostream>

#include "tools/varstore/status_names.h"

namespace tool {

void Output::Emit(const tool::Json& json) {
  if (holding_) {
    held_.push_back(json);
    return;
  }
  out_ << json.Dump() << "\n";
  out_.flush();
}

void Output::Value(const tool::Json& json, const std::string& text) {
  if (json_) {
    Emit(json);
  } else {
    out_ << text;
    out_.flush();
  }
}

// A warning is neither an error nor EFI_SUCCESS: text mode prints its name, yet the command still
// counts as done.
CommandStatus Output::Status(EFI_STATUS status) {
  if (EfiError(status)) return Failure(status);
  if (json_) {
    Emit(tool::Json(tool::Json::Object{{"status", StatusName(status)}}));
  } else if (status != EFI_SUCCESS) {
    out_ << StatusName(status) << "\n";
    out_.flush();
  }
  return CommandStatus::Done;
}

CommandStatus Output::Failure(EFI_STATUS status, const std::string& why) {
  if (json_) {
    tool::Json answer(tool::Json::Object{{"status", StatusName(status)}});
    if (!why.empty()) answer.Set("why", why);
    Emit(answer);
  } else {
    err_ << "varstore: " << context_ << StatusName(status) << (why.empty() ? "" : ": " + why) << "\n";
  }
  return CommandStatus::FirmwareError;
}

// The message goes to standard error in JSON mode too.
CommandStatus Output::Problem(const std::string& message) {
  Note(message);
  return CommandStatus::Unusable;
}

void Output::Note(const std::string& message) { err_ << "varstore: " << context_ << message << "\n"; }

void Output::BeginResult() {
  holding_ = true;
  held_.clear();
}

void Output::EndResult(std::optional<std::size_t> line, const tool::Json* dropped) {
  // Cleared before the loop, or Emit would append to `held_` while it is being walked.
  holding_ = false;
  for (tool::Json& value : held_) {
    // With nothing to add, the value is printed unchanged, even if it is not an object.
    if (!line && dropped == nullptr) {
      Emit(value);
      continue;
    }
    tool::Json answer = tool::Json::MakeObject();
    if (line) answer.Set("line", std::uint64_t{*line});
    if (value.IsObject()) {
      for (const auto& [key, member] : value.AsObject()) answer.Set(key, member);
    } else {
      answer.Set("result", value);
    }
    if (dropped != nullptr) answer.Set("dropped", *dropped);
    Emit(answer);
  }
  held_.clear();
}

}  // namespace tool
