/*
 * Carries out variable service calls by laying each one out as a byte buffer and sending it
 * through an SMI. Every method sizes a zeroed request, stores the function number and its fields
 * at fixed offsets, and hands it to Send. Send returns the buffer that comes back together with
 * the status read from its start. No state is kept between calls apart from the platform.
 */
#include "tools/varstore/comm_buffer_client.h"

#include <cstring>
#include <stdexcept>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"

namespace tool {
namespace {

// The size must be at least 8, since the function number fills the first eight bytes. Fields a
// caller does not store remain zero.
std::vector<std::uint8_t> Request(std::uint64_t function, std::size_t size) {
  std::vector<std::uint8_t> request(size, 0);
  StoreLe64(request.data(), function);
  return request;
}

void PutGuid(std::vector<std::uint8_t>& request, std::size_t offset, const EFI_GUID& guid) {
  std::memcpy(request.data() + offset, &guid, sizeof guid);
}

}  // namespace

// UTF-16, low byte first, with a two-byte terminator that the size includes: "Lang" gives 10
// bytes, and an empty name gives 2.
std::vector<std::uint8_t> CommNameBytes(const std::u16string& name) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : name) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

CommReply CommBufferClient::Send(std::span<const std::uint8_t> request) {
  CommReply reply;
  host::SmiResult result;
  try {
    result = platform_.SendSmi(NVRAM_SMM_COMM_GUID, request);
  } catch (const std::out_of_range&) {
    // An out_of_range from the platform becomes a status, so callers handle it like any other
    // failed call; the reply buffer stays empty.
    reply.status = EFI_BAD_BUFFER_SIZE;
    return reply;
  }
  reply.buffer = std::move(result.buffer);
  // The status comes back in the first eight bytes, where the request held the function number. A
  // reply too short for the header has no status to read.
  reply.status = reply.buffer.size() >= SMI_COMM_HEADER_SIZE ? LoadLe64(reply.buffer.data()) : EFI_BAD_BUFFER_SIZE;
  return reply;
}

// The room follows the name in the buffer: for "Lang" and room 16, the request is the fixed part
// plus 10 + 16 bytes. With room 0 the request ends after the name.
CommReply CommBufferClient::GetVariable(const VariableName& variable, std::uint64_t room) {
  const std::vector<std::uint8_t> name = CommNameBytes(variable.Name);
  std::vector<std::uint8_t> request = Request(SMI_VAR_GET_VARIABLE, SMI_VARIABLE_FIXED_SIZE + name.size() + room);
  PutGuid(request, SMI_VARIABLE_GUID_OFFSET, variable.Guid);
  StoreLe64(request.data() + SMI_VARIABLE_NAME_SIZE_OFFSET, name.size());
  StoreLe64(request.data() + SMI_VARIABLE_DATA_SIZE_OFFSET, room);
  std::memcpy(request.data() + SMI_VARIABLE_NAME_OFFSET, name.data(), name.size());
  return Send(request);
}

CommReply CommBufferClient::GetNextVariableName(const VariableName& previous, std::uint64_t room) {
  const std::vector<std::uint8_t> name = CommNameBytes(previous.Name);
  // The previous name travels in the same space, so the room is raised to fit it: "Lang" with room
  // 4 gets 10. Otherwise the copy below would run past the request.
  if (room < name.size()) room = name.size();
  std::vector<std::uint8_t> request = Request(SMI_VAR_GET_NEXT_VARIABLE_NAME, SMI_NAME_FIXED_SIZE + room);
  // This is the space available, not the length of the previous name, which its terminator marks.
  StoreLe64(request.data() + SMI_NAME_SIZE_OFFSET, room);
  PutGuid(request, SMI_NAME_GUID_OFFSET, previous.Guid);
  std::memcpy(request.data() + SMI_NAME_OFFSET, name.data(), name.size());
  return Send(request);
}

CommReply CommBufferClient::SetVariable(const VariableName& variable, std::uint32_t attributes,
                                        std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> name = CommNameBytes(variable.Name);
  std::vector<std::uint8_t> request =
      Request(SMI_VAR_SET_VARIABLE, SMI_VARIABLE_FIXED_SIZE + name.size() + data.size());
  PutGuid(request, SMI_VARIABLE_GUID_OFFSET, variable.Guid);
  StoreLe32(request.data() + SMI_VARIABLE_ATTRIBUTES_OFFSET, attributes);
  StoreLe64(request.data() + SMI_VARIABLE_NAME_SIZE_OFFSET, name.size());
  StoreLe64(request.data() + SMI_VARIABLE_DATA_SIZE_OFFSET, data.size());
  std::memcpy(request.data() + SMI_VARIABLE_NAME_OFFSET, name.data(), name.size());
  // The data starts right after the name's terminator, so its offset varies with the name. Empty
  // data is skipped because its pointer may be null, which memcpy does not allow even for zero
  // bytes.
  if (!data.empty()) std::memcpy(request.data() + SMI_VARIABLE_NAME_OFFSET + name.size(), data.data(), data.size());
  return Send(request);
}

CommReply CommBufferClient::QueryVariableInfo(std::uint32_t attributes) {
  std::vector<std::uint8_t> request = Request(SMI_VAR_QUERY_VARIABLE_INFO, SMI_QUERY_SIZE);
  StoreLe32(request.data() + SMI_QUERY_ATTRIBUTES_OFFSET, attributes);
  return Send(request);
}

// Uses the same layout as GetNextVariableName, but the size field holds the exact length of the
// name with its terminator.
CommReply CommBufferClient::LockVariable(const VariableName& variable) {
  const std::vector<std::uint8_t> name = CommNameBytes(variable.Name);
  std::vector<std::uint8_t> request = Request(SMI_VAR_LOCK_VARIABLE, SMI_NAME_FIXED_SIZE + name.size());
  StoreLe64(request.data() + SMI_NAME_SIZE_OFFSET, name.size());
  PutGuid(request, SMI_NAME_GUID_OFFSET, variable.Guid);
  std::memcpy(request.data() + SMI_NAME_OFFSET, name.data(), name.size());
  return Send(request);
}

// The function number is the only field filled in; the rest of the request is zero.
CommReply CommBufferClient::EndOfBoot() { return Send(Request(SMI_VAR_END_OF_BOOT, SMI_END_OF_BOOT_SIZE)); }

}  // namespace tool
