// The variable driver's communication buffer as code outside SMM fills it: one request per
// SMI to the handler of NVRAM_SMM_COMM_GUID, its status read back from the first 8 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/platform.h"
#include "tools/varstore/variable_name.h"

namespace tool {

struct CommReply {
  EFI_STATUS status = EFI_SUCCESS;   // the buffer's first 8 bytes after the SMI
  std::vector<std::uint8_t> buffer;  // the whole buffer as the handler left it
};

class CommBufferClient {
 public:
  explicit CommBufferClient(host::Platform& platform) : platform_(platform) {}

  // Sends `request` as it stands (function code first) and reads the status back. A
  // request too large for the buffer region answers EFI_BAD_BUFFER_SIZE without an SMI.
  CommReply Send(std::span<const std::uint8_t> request);

  // Code 0 with `room` bytes for the data.
  CommReply GetVariable(const VariableName& variable, std::uint64_t room);
  // Code 1 with `room` bytes for the name, after `previous` (empty name to start).
  CommReply GetNextVariableName(const VariableName& previous, std::uint64_t room);
  CommReply SetVariable(const VariableName& variable, std::uint32_t attributes, std::span<const std::uint8_t> data);
  CommReply QueryVariableInfo(std::uint32_t attributes);
  CommReply LockVariable(const VariableName& variable);
  CommReply EndOfBoot();

 private:
  host::Platform& platform_;
};

// The name with its NUL as UTF-16LE bytes, as every request carries it.
std::vector<std::uint8_t> CommNameBytes(const std::u16string& name);

}  // namespace tool
