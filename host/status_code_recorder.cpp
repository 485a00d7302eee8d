/*
 * Funnels status-code reports from two static protocol tables into one recorder object and answers
 * queries on what it collected. A driver's call enters through one of the two report functions,
 * which add their channel and pass it to the recorder named by a file-wide pointer. Constructing a
 * recorder sets that pointer and destroying the same one clears it, so reports are kept only while
 * a recorder is registered. The queries read the stored reports in place and never change them.
 */
#include "host/status_code_recorder.h"

#include <algorithm>

namespace host {
namespace {

// Not an owner: the constructor and destructor below keep it in step with the recorder's lifetime.
StatusCodeRecorder* gCurrentStatusCodeRecorder = nullptr;

EFI_STATUS RecordCurrent(StatusCodeChannel channel, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                         UINT32 instance, const EFI_GUID* callerId) {
  StatusCodeRecorder* recorder = gCurrentStatusCodeRecorder;
  if (recorder == nullptr) {
    return EFI_NOT_READY;
  }
  recorder->Record(channel, type, value, instance, callerId);
  return EFI_SUCCESS;
}

// Declared ahead because the table needs this function's address and the function body compares
// against the table's address.
EFI_STATUS EFIAPI StatusCodeReportSmm(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                      const EFI_STATUS_CODE_DATA*);

EFI_STATUS EFIAPI StatusCodeReportRuntime(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA*) {
  return RecordCurrent(StatusCodeChannel::Runtime, CodeType, Value, Instance, CallerId);
}

// Constant-initialised and never written: the drivers only ever see them through pointers.
EFI_SMM_STATUS_CODE_PROTOCOL gSmmStatusCodeTable = {&StatusCodeReportSmm};
EFI_STATUS_CODE_PROTOCOL gRuntimeStatusCodeTable = {&StatusCodeReportRuntime};

EFI_STATUS EFIAPI StatusCodeReportSmm(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE CodeType,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                      const EFI_STATUS_CODE_DATA*) {
  // Compares addresses, not contents, so a copy of the table is refused and nothing is recorded.
  if (This != &gSmmStatusCodeTable) {
    return EFI_INVALID_PARAMETER;
  }
  return RecordCurrent(StatusCodeChannel::Smm, CodeType, Value, Instance, CallerId);
}

}  // namespace

// A newer recorder displaces the older one, and destroying the newer one does not bring the older
// one back.
StatusCodeRecorder::StatusCodeRecorder() { gCurrentStatusCodeRecorder = this; }

StatusCodeRecorder::~StatusCodeRecorder() {
  // An older recorder may die after a newer one has registered; without this test it would cut off
  // the newer one's reports.
  if (gCurrentStatusCodeRecorder == this) {
    gCurrentStatusCodeRecorder = nullptr;
  }
}

EFI_SMM_STATUS_CODE_PROTOCOL* StatusCodeRecorder::SmmProtocol() const { return &gSmmStatusCodeTable; }

EFI_STATUS_CODE_PROTOCOL* StatusCodeRecorder::RuntimeProtocol() const { return &gRuntimeStatusCodeTable; }

bool StatusCodeRecorder::IsCurrent() const { return gCurrentStatusCodeRecorder == this; }

std::vector<StatusCode> StatusCodeRecorder::Codes() const {
  std::vector<StatusCode> codes;
  codes.reserve(reports_.size());
  for (const StatusCodeReport& report : reports_) {
    codes.emplace_back(report.type, report.value);
  }
  return codes;
}

// Matches both words exactly and ignores channel, instance and caller; no match gives 0.
std::size_t StatusCodeRecorder::Count(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) const {
  return static_cast<std::size_t>(std::count_if(reports_.begin(), reports_.end(), [&](const StatusCodeReport& r) {
    return r.type == type && r.value == value;
  }));
}

void StatusCodeRecorder::Record(StatusCodeChannel channel, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                UINT32 instance, const EFI_GUID* callerId) {
  StatusCodeReport report{channel, type, value, instance, std::nullopt};
  // The GUID is copied, so the caller's pointer need not outlive the call. A null pointer leaves
  // caller_id empty, which stays distinct from an all-zero GUID.
  if (callerId != nullptr) {
    report.caller_id = *callerId;
  }
  reports_.push_back(report);
}

}  // namespace host
