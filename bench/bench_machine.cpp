/*
 * Boots the variable driver on a host platform whose flash starts with a store image, and lays out
 * the SMI requests sent to it. The constructor keeps a copy of the flash from before the boot;
 * Restore writes it back, boots again and places the last request anew. A request goes through
 * Place, then Rearm, Send and PlacedStatus for each round, which share the kept request and the
 * pointer to its placed bytes. The free functions at the end build the bytes that Place takes.
 */
#include "bench/bench_machine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/store/store_area.h"

namespace bench {
namespace {

host::PlatformConfig Config() {
  host::PlatformConfig config;
  config.area_size = BENCH_AREA_SIZE;
  config.backup_area = true;
  // Looks the hook up at each boot, so one set after the machine was made still runs at the next
  // Restore.
  config.before_entries = [](host::Platform&) {
    if (BenchMachine::BeforeEntry()) BenchMachine::BeforeEntry()();
  };
  return config;
}

std::vector<std::uint8_t> Request(std::uint64_t function, std::size_t size) {
  std::vector<std::uint8_t> request(size, 0);
  StoreLe64(request.data(), function);
  return request;
}

// UTF-16 with the low byte first, whatever the host's byte order, and a two-byte NUL: "A" becomes
// 41 00 00 00.
std::vector<std::uint8_t> NameBytes(const std::u16string& name) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : name)
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::vector<std::uint8_t> VariableRequest(std::uint64_t function, const BenchVariable& variable,
                                          std::uint32_t attributes, std::size_t dataSize) {
  const std::vector<std::uint8_t> name = NameBytes(variable.Name);
  // Fixed part, name, then dataSize zero bytes as room for data. "Setup" with room for 0x100 bytes
  // takes the fixed size plus 12 plus 256.
  std::vector<std::uint8_t> request = Request(function, SMI_VARIABLE_FIXED_SIZE + name.size() + dataSize);
  std::memcpy(request.data() + SMI_VARIABLE_GUID_OFFSET, &variable.Guid, sizeof variable.Guid);
  StoreLe32(request.data() + SMI_VARIABLE_ATTRIBUTES_OFFSET, attributes);
  StoreLe64(request.data() + SMI_VARIABLE_NAME_SIZE_OFFSET, name.size());
  StoreLe64(request.data() + SMI_VARIABLE_DATA_SIZE_OFFSET, dataSize);
  std::memcpy(request.data() + SMI_VARIABLE_NAME_OFFSET, name.data(), name.size());
  return request;
}

}  // namespace

std::function<void()>& BenchMachine::BeforeEntry() {
  // One hook for the whole process, empty until a caller assigns through the returned reference.
  static std::function<void()> hook;
  return hook;
}

BenchMachine::BenchMachine(const BenchStore& store) : platform_(std::make_unique<host::Platform>(Config())) {
  const auto bytes = platform_->Flash().Bytes();
  std::copy(store.Area.Image().begin(), store.Area.Image().end(), bytes.begin());
  // Saved before the boot, so that Restore does not bring back anything the driver wrote while
  // starting.
  flash_.assign(bytes.begin(), bytes.end());
  if (!platform_->Boot({VarStoreSmmEntry}).Succeeded()) throw std::runtime_error("the driver did not start");
  Booted();
}

// Has to follow every boot: the protocol pointer is looked up anew, and the flash counters drop
// what the boot itself cost.
void BenchMachine::Booted() {
  smm_ = static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(platform_->LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  if (smm_ == nullptr) throw std::runtime_error("no SMM variable protocol");
  platform_->Flash().ResetCounters();
}

void BenchMachine::Restore() {
  std::copy(flash_.begin(), flash_.end(), platform_->Flash().Bytes().begin());
  if (!platform_->Reboot().Succeeded()) throw std::runtime_error("the driver did not start again");
  Booted();
  // Place assigns to request_, and a vector must not be assigned from its own elements, hence the
  // temporary copy. Placing again also renews placed_ after the reboot.
  if (!request_.empty()) Place(std::vector<std::uint8_t>(request_));
}

void BenchMachine::ChangeFlashBehindDriver() {
  // Written straight into the flash bytes, so the driver is not told of it.
  platform_->Flash().Bytes()[STORE_AREA_FV_HEADER_LENGTH + STORE_AREA_FILE_OFFSET_STATE] = STORE_AREA_STORED_RETIRED;
}

void BenchMachine::Place(std::span<const std::uint8_t> request) {
  request_.assign(request.begin(), request.end());
  placed_ = platform_->SmiBufferArea().Place(request_);
}

// Needs an earlier Place. The reply's status lies where the request had its function number, so a
// request sent twice without this would no longer name its function.
void BenchMachine::Rearm() { std::memcpy(placed_, request_.data(), request_.size()); }

// Returns the status of the SMI; the variable service's own answer is read by PlacedStatus.
EFI_STATUS BenchMachine::Send() { return platform_->SendSmi(NVRAM_SMM_COMM_GUID, placed_, request_.size()).status; }

EFI_STATUS BenchMachine::PlacedStatus() const { return LoadLe64(placed_); }

std::vector<std::uint8_t> SmiGetVariable(const BenchVariable& variable, std::size_t room) {
  return VariableRequest(SMI_VAR_GET_VARIABLE, variable, 0, room);
}

std::vector<std::uint8_t> SmiSetVariable(const BenchVariable& variable, std::uint32_t attributes,
                                         std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> request = VariableRequest(SMI_VAR_SET_VARIABLE, variable, attributes, data.size());
  // The data fills the zero bytes left for it at the end, right behind the name.
  std::copy(data.begin(), data.end(), request.end() - static_cast<std::ptrdiff_t>(data.size()));
  return request;
}

std::vector<std::uint8_t> SmiQueryVariableInfo(std::uint32_t attributes) {
  std::vector<std::uint8_t> request = Request(SMI_VAR_QUERY_VARIABLE_INFO, SMI_QUERY_SIZE);
  StoreLe32(request.data() + SMI_QUERY_ATTRIBUTES_OFFSET, attributes);
  return request;
}

std::vector<CHAR16> NameOf(const BenchVariable& variable) {
  std::vector<CHAR16> name(variable.Name.begin(), variable.Name.end());
  name.push_back(u'\0');
  return name;
}

}  // namespace bench
