/*
 * Routes port reads and writes, from the driver's table or a direct call, to the Super I/O or CMOS
 * model and logs each one. The table's functions find their instance through one global pointer,
 * which the constructor sets and the destructor clears. Each chip keeps its selected index between
 * accesses, so a data access depends on the index writes before it.
 */
#include "host/board_ports.h"

namespace host {
namespace {

// The one machine the host runs; the EFIAPI functions below carry no instance of their own.
BoardPorts* gCurrentBoardPorts = nullptr;

UINT8 EFIAPI BoardPortsRead8(UINT16 Port) {
  return gCurrentBoardPorts != nullptr ? gCurrentBoardPorts->Read(Port) : BoardPorts::EMPTY_BUS;
}

void EFIAPI BoardPortsWrite8(UINT16 Port, UINT8 Value) {
  if (gCurrentBoardPorts != nullptr) gCurrentBoardPorts->Write(Port, Value);
}

constexpr BOARD_PORT_IO BOARD_PORTS_TABLE = {BoardPortsRead8, BoardPortsWrite8};

}  // namespace

std::uint8_t SuperIoChip::Register(std::uint8_t ldn, std::uint8_t reg) const {
  if (reg < FIRST_DEVICE_REGISTER) return global_[reg];
  const auto device = devices_.find(ldn);
  // A device never written reads 0, and the lookup adds no entry for it.
  return device != devices_.end() ? device->second[reg] : 0;
}

void SuperIoChip::SetRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value) {
  if (reg < FIRST_DEVICE_REGISTER) {
    global_[reg] = value;
  } else {
    devices_[ldn][reg] = value;
  }
}

std::uint8_t& SuperIoChip::Selected() {
  if (index_ < FIRST_DEVICE_REGISTER) return global_[index_];
  // Indexing the map creates a zeroed register bank on the first write to a device.
  return devices_[SelectedDevice()][index_];
}

std::uint8_t SuperIoChip::SelectedValue() const { return Register(SelectedDevice(), index_); }

void SuperIoChip::Write(std::uint16_t port, std::uint8_t value) {
  if (!open_) {
    if (port != INDEX_PORT) return;
    if (value == ENTER_KEY && key_half_) {
      open_ = true;
      key_half_ = false;
      ++opened_;
    } else {
      // Any other value at the index port forgets the first key, so 0x87, 0x55, 0x87 leaves the
      // mode closed. A data port write between the keys returns earlier and does not.
      key_half_ = value == ENTER_KEY;
    }
    return;
  }
  if (port == INDEX_PORT) {
    if (value == EXIT_KEY) {
      open_ = false;
      ++closed_;
    } else if (value != ENTER_KEY) {
      // The index survives closing, so after reopening the data port still reaches the last
      // selected register.
      index_ = value;  // the entry key again while open changes nothing
    }
  } else if (port == DATA_PORT) {
    Selected() = value;
  }
}

std::uint8_t SuperIoChip::Read(std::uint16_t port) const {
  if (!open_ || port != DATA_PORT) return BoardPorts::EMPTY_BUS;
  return SelectedValue();
}

void CmosChip::Write(std::uint16_t port, std::uint8_t value) {
  if (port == CMOS_INDEX_PORT) {
    // Masking keeps the index inside the 128 registers: 0x8A selects 0x0A.
    index_ = value & REGISTER_MASK;
  } else if (port == CMOS_DATA_PORT) {
    registers_[index_] = value;
  }
}

std::uint8_t CmosChip::Read(std::uint16_t port) const {
  return port == CMOS_DATA_PORT ? registers_[index_] : BoardPorts::EMPTY_BUS;
}

BoardPorts::BoardPorts(const std::map<std::uint8_t, std::uint8_t>& cmos) {
  for (const auto& [reg, value] : cmos) cmos_.SetRegister(reg, value);
  gCurrentBoardPorts = this;
}

BoardPorts::~BoardPorts() {
  // A newer instance may have taken over the pointer, and destroying an older one must not
  // disconnect it.
  if (gCurrentBoardPorts == this) gCurrentBoardPorts = nullptr;
}

const BOARD_PORT_IO* BoardPorts::Table() { return &BOARD_PORTS_TABLE; }

bool BoardPorts::IsCurrent() const { return gCurrentBoardPorts == this; }

std::vector<PortAccess> BoardPorts::AccessesTo(std::uint16_t port) const {
  std::vector<PortAccess> found;
  for (const PortAccess& access : accesses_) {
    if (access.port == port) found.push_back(access);
  }
  return found;
}

std::uint8_t BoardPorts::Read(std::uint16_t port) {
  std::uint8_t value = EMPTY_BUS;
  if (port == SuperIoChip::INDEX_PORT || port == SuperIoChip::DATA_PORT) value = super_io_.Read(port);
  if (port == CMOS_INDEX_PORT || port == CMOS_DATA_PORT) value = cmos_.Read(port);
  // Logged after the device has answered, since the record holds the value; reads of ports with no
  // device are logged too, as 0xFF.
  accesses_.push_back(PortRead(port, value));
  return value;
}

// The delay port takes every write and keeps nothing; other ports have no device behind them.
void BoardPorts::Write(std::uint16_t port, std::uint8_t value) {
  // Logged before any device sees it, so writes that a closed chip ignores still appear in the
  // sequence.
  accesses_.push_back(PortWrite(port, value));
  if (port == SuperIoChip::INDEX_PORT || port == SuperIoChip::DATA_PORT) super_io_.Write(port, value);
  if (port == CMOS_INDEX_PORT || port == CMOS_DATA_PORT) cmos_.Write(port, value);
}

}  // namespace host
