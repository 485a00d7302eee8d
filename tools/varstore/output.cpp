#include "tools/varstore/output.h"

#include <ostream>

#include "tools/varstore/status_names.h"

namespace tool {

void Output::Value(const tool::Json& json, const std::string& text) {
  if (json_) {
    out_ << json.Dump() << "\n";
  } else {
    out_ << text;
  }
  out_.flush();
}

CommandStatus Output::Status(EFI_STATUS status) {
  if (EfiError(status)) return Failure(status);
  if (json_) {
    out_ << tool::Json(tool::Json::Object{{"status", StatusName(status)}}).Dump() << "\n";
  } else if (status != EFI_SUCCESS) {
    out_ << StatusName(status) << "\n";
  }
  out_.flush();
  return CommandStatus::Done;
}

CommandStatus Output::Failure(EFI_STATUS status) {
  if (json_) {
    out_ << tool::Json(tool::Json::Object{{"status", StatusName(status)}}).Dump() << "\n";
    out_.flush();
  } else {
    err_ << "varstore: " << context_ << StatusName(status) << "\n";
  }
  return CommandStatus::FirmwareError;
}

CommandStatus Output::Problem(const std::string& message) {
  Note(message);
  return CommandStatus::Unusable;
}

void Output::Note(const std::string& message) { err_ << "varstore: " << context_ << message << "\n"; }

}  // namespace tool
