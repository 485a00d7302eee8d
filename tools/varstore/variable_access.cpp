/*
 * Offers the four variable services behind one VariableAccess interface, whichever route the
 * caller picked. VariableAccessFor builds either a TableAccess, which calls function pointers
 * copied from a protocol or the runtime table, or a SmiAccess, which sends requests through
 * CommBufferClient and decodes the reply buffers. Both read a value in two calls, first for its
 * size and then for its data, and both enlarge the name room when the service asks for more.
 * VariableNamesList drives GetNextName through either one, feeding each name back in to get the
 * next.
 */
#include "tools/varstore/variable_access.h"

#include <algorithm>
#include <cstring>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "platform/smm_variable_protocol.h"
#include "tools/varstore/comm_buffer_client.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// A store holds far fewer; a walk that goes on longer is going round in circles.
constexpr std::size_t MAX_LISTED = 100000;
// Room for the first try of a name; the services say how much a longer one needs.
constexpr std::uint64_t NAME_ROOM = 512;

// The services as function tables: both SMM protocols and the patched runtime table.
struct ServiceTable {
  // A pointer left null means the interface was not found; TableAccess tests each before calling
  // and answers EFI_NOT_READY.
  EFI_GET_VARIABLE getVariable = nullptr;
  EFI_GET_NEXT_VARIABLE_NAME getNextVariableName = nullptr;
  EFI_SET_VARIABLE setVariable = nullptr;
  EFI_QUERY_VARIABLE_INFO queryVariableInfo = nullptr;
};

class TableAccess final : public VariableAccess {
 public:
  explicit TableAccess(const ServiceTable& table) : table_(table) {}

  // The first call passes size 0 and no buffer, so a variable with data answers
  // EFI_BUFFER_TOO_SMALL and puts its length in size. Any other answer is final and goes back with
  // empty data.
  VariableRead Get(const VariableName& variable) override {
    VariableRead read;
    if (table_.getVariable == nullptr) return {EFI_NOT_READY, 0, {}};
    const std::u16string name = variable.Name;
    UINTN size = 0;
    read.status = table_.getVariable(name.c_str(), &variable.Guid, &read.attributes, &size, nullptr);
    if (read.status != EFI_BUFFER_TOO_SMALL) return read;
    read.data.resize(size);
    read.status = table_.getVariable(name.c_str(), &variable.Guid, &read.attributes, &size, read.data.data());
    // The second call may change size, so the vector is cut to what was really delivered, and
    // emptied on failure so that no filler bytes pass for a value.
    read.data.resize(EfiError(read.status) ? 0 : size);
    return read;
  }

  EFI_STATUS GetNextName(VariableName& current) override {
    if (table_.getNextVariableName == nullptr) return EFI_NOT_READY;
    // The buffer starts at 512 / 2 = 256 units, or more when the current name and its NUL need it,
    // because the same buffer carries the current name in and the next name out.
    std::u16string buffer(std::max<std::size_t>(NAME_ROOM / 2, current.Name.size() + 1), u'\0');
    buffer.replace(0, current.Name.size(), current.Name);
    for (;;) {
      UINTN size = buffer.size() * 2;
      // The service works on a copy, so `current` stays unchanged when the call fails.
      EFI_GUID guid = current.Guid;
      const EFI_STATUS status = table_.getNextVariableName(&size, buffer.data(), &guid);
      // Retrying only when the request exceeds the present buffer makes each round grow it, so the
      // loop cannot spin on a service that repeats the same size. A request for 600 bytes is 300
      // units, above 256, and gives 301. Resizing keeps the units already in the buffer.
      if (status == EFI_BUFFER_TOO_SMALL && size / 2 > buffer.size()) {
        buffer.resize(size / 2 + 1, u'\0');
        continue;
      }
      if (!EfiError(status)) {
        // Built from the C string, so the name ends at its first NUL and the rest of the buffer is
        // dropped.
        current.Name = std::u16string(buffer.c_str());
        current.Guid = guid;
      }
      return status;
    }
  }

  EFI_STATUS Set(const VariableName& variable, std::uint32_t attributes,
                 std::span<const std::uint8_t> data) override {
    if (table_.setVariable == nullptr) return EFI_NOT_READY;
    const std::u16string name = variable.Name;
    // An empty value goes as size 0 with a null pointer, which is also the form a delete takes.
    return table_.setVariable(name.c_str(), &variable.Guid, attributes, data.size(),
                              data.empty() ? nullptr : data.data());
  }

  VariableInfo Query(std::uint32_t attributes) override {
    VariableInfo info;
    if (table_.queryVariableInfo == nullptr) return {EFI_NOT_READY, 0, 0, 0};
    info.status =
        table_.queryVariableInfo(attributes, &info.maximumStorage, &info.remainingStorage, &info.maximumVariableSize);
    return info;
  }

 private:
  ServiceTable table_;
};

class SmiAccess final : public VariableAccess {
 public:
  explicit SmiAccess(host::Platform& platform) : client_(platform) {}

  VariableRead Get(const VariableName& variable) override {
    VariableRead read = GetWithRoom(variable, 0);
    // Here read.data has the needed length but no content; only its size is used, as the room for
    // the second request.
    if (read.status == EFI_BUFFER_TOO_SMALL) read = GetWithRoom(variable, read.data.size());
    // Clears that sized, unfilled vector if the second request fails as well, so an error never
    // comes with data.
    if (EfiError(read.status)) read.data.clear();
    return read;
  }

  EFI_STATUS GetNextName(VariableName& current) override {
    std::uint64_t room = NAME_ROOM;
    for (;;) {
      const CommReply reply = client_.GetNextVariableName(current, room);
      // A reply too short for the fixed fields cannot be decoded, so only its status is returned
      // and `current` is left alone.
      if (reply.buffer.size() < SMI_NAME_FIXED_SIZE) return reply.status;
      const std::uint64_t needed = LoadLe64(reply.buffer.data() + SMI_NAME_SIZE_OFFSET);
      // As in the table version, the room must grow for another try; otherwise the status is
      // returned as it is.
      if (reply.status == EFI_BUFFER_TOO_SMALL && needed > room) {
        room = needed;
        continue;
      }
      if (!EfiError(reply.status)) {
        // The name may use everything after its offset, and Utf16FromBytes stops at the NUL or the
        // last whole unit, so it never reads past the reply.
        const std::size_t nameRoom = reply.buffer.size() - SMI_NAME_OFFSET;
        current.Name = Utf16FromBytes(reply.buffer.data() + SMI_NAME_OFFSET, nameRoom);
        std::memcpy(&current.Guid, reply.buffer.data() + SMI_NAME_GUID_OFFSET, sizeof current.Guid);
      }
      return reply.status;
    }
  }

  EFI_STATUS Set(const VariableName& variable, std::uint32_t attributes,
                 std::span<const std::uint8_t> data) override {
    return client_.SetVariable(variable, attributes, data).status;
  }

  VariableInfo Query(std::uint32_t attributes) override {
    const CommReply reply = client_.QueryVariableInfo(attributes);
    VariableInfo info;
    info.status = reply.status;
    // The figures stay zero unless the call succeeded and the reply is long enough to hold all
    // three.
    if (!EfiError(reply.status) && reply.buffer.size() >= SMI_QUERY_SIZE) {
      info.maximumStorage = LoadLe64(reply.buffer.data() + SMI_QUERY_MAXIMUM_STORAGE_OFFSET);
      info.remainingStorage = LoadLe64(reply.buffer.data() + SMI_QUERY_REMAINING_STORAGE_OFFSET);
      info.maximumVariableSize = LoadLe64(reply.buffer.data() + SMI_QUERY_MAXIMUM_VARIABLE_OFFSET);
    }
    return info;
  }

 private:
  // With room 0 the data size comes back in `data.size()` (as a sized, unfilled vector)
  // when the service answers EFI_BUFFER_TOO_SMALL.
  VariableRead GetWithRoom(const VariableName& variable, std::uint64_t room) {
    const CommReply reply = client_.GetVariable(variable, room);
    VariableRead read;
    read.status = reply.status;
    if (reply.buffer.size() < SMI_VARIABLE_FIXED_SIZE) return read;
    read.attributes = LoadLe32(reply.buffer.data() + SMI_VARIABLE_ATTRIBUTES_OFFSET);
    const std::uint64_t size = LoadLe64(reply.buffer.data() + SMI_VARIABLE_DATA_SIZE_OFFSET);
    // The data follows the name in the buffer, so its offset depends on the encoded length of the
    // name that was asked for.
    const std::size_t dataOffset = SMI_VARIABLE_FIXED_SIZE + CommNameBytes(variable.Name).size();
    if (reply.status == EFI_BUFFER_TOO_SMALL) {
      read.data.resize(size);
    } else if (!EfiError(reply.status) && size <= room && dataOffset + size <= reply.buffer.size()) {
      read.data.assign(reply.buffer.begin() + static_cast<std::ptrdiff_t>(dataOffset),
                       reply.buffer.begin() + static_cast<std::ptrdiff_t>(dataOffset + size));
    }
    return read;
  }

  CommBufferClient client_;
};

// Serves both SMM protocols, which are read through the same structure layout. A null protocol
// gives an empty table instead of a null access object, so callers need no separate check.
ServiceTable FromProtocol(const void* protocol) {
  if (protocol == nullptr) return {};
  const auto* p = static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(protocol);
  return {p->SmmGetVariable, p->SmmGetNextVariableName, p->SmmSetVariable, p->SmmQueryVariableInfo};
}

ServiceTable FromRuntimeTable(const EFI_RUNTIME_SERVICES* table) {
  if (table == nullptr) return {};
  return {table->GetVariable, table->GetNextVariableName, table->SetVariable, table->QueryVariableInfo};
}

}  // namespace

std::optional<std::vector<VariableName>> VariableNamesList(VariableAccess& variables, EFI_STATUS* failed) {
  std::vector<VariableName> names;
  VariableName current;
  for (std::size_t n = 0; n < MAX_LISTED; ++n) {
    const EFI_STATUS status = variables.GetNextName(current);
    // EFI_NOT_FOUND is the normal end of the walk, also for an empty store, which gives an empty
    // list and not a failure.
    if (status == EFI_NOT_FOUND) return names;
    if (EfiError(status)) {
      *failed = status;
      return std::nullopt;
    }
    names.push_back(current);
  }
  return names;
}

// The pointers are looked up once, when the access is made, and copied into it.
std::unique_ptr<VariableAccess> VariableAccessFor(Via via, host::Platform& platform) {
  switch (via) {
    case Via::Smi:
      return std::make_unique<SmiAccess>(platform);
    case Via::Smm:
      return std::make_unique<TableAccess>(FromProtocol(platform.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID)));
    case Via::Comm:
      return std::make_unique<TableAccess>(FromProtocol(platform.LocateSmmProtocol(NVRAM_SMM_COMM_GUID)));
    case Via::Runtime:
      return std::make_unique<TableAccess>(FromRuntimeTable(platform.PatchedRuntimeTable()));
  }
  return nullptr;
}

}  // namespace tool
