// The platform's status-code services as the host offers them: both the SMM protocol and
// the runtime protocol write every report into one recorder for tests to inspect.
//
// The runtime protocol's function has no instance argument, so both protocols report to the
// current recorder, the one made last (the host owns one machine at a time); with none
// current they answer EFI_NOT_READY. The protocol tables are static, so a pointer a driver
// kept from an earlier machine never dangles.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/status_code.h"

namespace host {

enum class StatusCodeChannel : std::uint8_t { Smm, Runtime };

struct StatusCodeReport {
  StatusCodeChannel channel = StatusCodeChannel::Smm;
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
  UINT32 instance = 0;
  std::optional<EFI_GUID> caller_id;
};

using StatusCode = std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>;

class StatusCodeRecorder {
 public:
  StatusCodeRecorder();
  ~StatusCodeRecorder();
  StatusCodeRecorder(const StatusCodeRecorder&) = delete;
  StatusCodeRecorder& operator=(const StatusCodeRecorder&) = delete;

  EFI_SMM_STATUS_CODE_PROTOCOL* SmmProtocol() const;
  EFI_STATUS_CODE_PROTOCOL* RuntimeProtocol() const;
  bool IsCurrent() const;

  const std::vector<StatusCodeReport>& Reports() const { return reports_; }
  // (type, value) of every report in order, whichever protocol carried it.
  std::vector<StatusCode> Codes() const;
  std::size_t Count(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) const;
  void Clear() { reports_.clear(); }

  void Record(StatusCodeChannel channel, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
              const EFI_GUID* callerId);

 private:
  std::vector<StatusCodeReport> reports_;
};

}  // namespace host
