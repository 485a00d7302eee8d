// The board's I/O ports as the host offers them: the CMOS at index port 0x70 and data port
// 0x71, a Super I/O chip at index port 0x2E and data port 0x2F, and the delay port 0xED, behind the port table the
// driver calls. Every access is recorded in order, so a test can compare the exact sequence a driver produced.
//
// The table's functions carry no instance argument, so they reach the ports through one
// host-side pointer to the current BoardPorts: the newest one made (the host owns one
// machine at a time). With none current, reads answer 0xFF and writes go nowhere. The table
// itself is static, so a pointer a driver kept from an earlier machine never dangles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/board_port_io.h"

namespace host {

struct PortAccess {
  bool write = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;  // what was written, or what the read answered
  bool operator==(const PortAccess&) const = default;
};

inline PortAccess PortWrite(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }
inline PortAccess PortRead(std::uint16_t port, std::uint8_t value) { return {false, port, value}; }

// The Super I/O chip's configuration space: while the mode is closed it ignores everything
// but the entry key (0x87 written twice in a row to the index port) and its data port reads
// 0xFF; while open, the index port selects a register, register 0x07 selects the logical
// device, registers below 0x30 are global and the others belong to the selected device, and
// 0xAA at the index port closes the mode.
class SuperIoChip {
 public:
  static constexpr std::uint16_t INDEX_PORT = 0x2E;
  static constexpr std::uint16_t DATA_PORT = 0x2F;

  bool ModeOpen() const { return open_; }
  void SetModeOpen(bool open) { open_ = open; }
  std::uint8_t SelectedDevice() const { return global_[0x07]; }
  // Device registers start at 0x00 unless a test sets them.
  std::uint8_t Register(std::uint8_t ldn, std::uint8_t reg) const;
  void SetRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value);
  // How often the mode was opened and closed.
  unsigned Opened() const { return opened_; }
  unsigned Closed() const { return closed_; }

  void Write(std::uint16_t port, std::uint8_t value);
  std::uint8_t Read(std::uint16_t port) const;

 private:
  using Registers = std::array<std::uint8_t, 256>;
  static constexpr std::uint8_t ENTER_KEY = 0x87;
  static constexpr std::uint8_t EXIT_KEY = 0xAA;
  static constexpr std::uint8_t LDN_REGISTER = 0x07;
  static constexpr std::uint8_t FIRST_DEVICE_REGISTER = 0x30;

  std::uint8_t& Selected();
  std::uint8_t SelectedValue() const;

  bool open_ = false;
  bool key_half_ = false;  // one 0x87 seen
  std::uint8_t index_ = 0;
  Registers global_{};
  std::map<std::uint8_t, Registers> devices_;
  unsigned opened_ = 0;
  unsigned closed_ = 0;
};

// The CMOS: 128 battery-backed registers. The index port selects a register (bit 7 of the
// index masks NMIs on a real board and is not part of the number); the data port reads and
// writes it. Registers hold 0 unless the machine's configuration or a test sets them.
class CmosChip {
 public:
  static constexpr std::size_t REGISTERS = 128;
  static constexpr std::uint8_t REGISTER_MASK = 0x7F;

  std::uint8_t Register(std::uint8_t reg) const { return registers_[reg & REGISTER_MASK]; }
  void SetRegister(std::uint8_t reg, std::uint8_t value) { registers_[reg & REGISTER_MASK] = value; }

  void Write(std::uint16_t port, std::uint8_t value);
  std::uint8_t Read(std::uint16_t port) const;

 private:
  std::uint8_t index_ = 0;
  std::array<std::uint8_t, REGISTERS> registers_{};
};

class BoardPorts {
 public:
  static constexpr std::uint16_t DELAY_PORT = 0xED;
  static constexpr std::uint8_t EMPTY_BUS = 0xFF;

  // `cmos` sets CMOS registers (register, value) as the machine powers on.
  explicit BoardPorts(const std::map<std::uint8_t, std::uint8_t>& cmos = {});
  ~BoardPorts();
  BoardPorts(const BoardPorts&) = delete;
  BoardPorts& operator=(const BoardPorts&) = delete;

  // What the platform installs as the driver's port table.
  static const BOARD_PORT_IO* Table();
  bool IsCurrent() const;

  SuperIoChip& SuperIo() { return super_io_; }
  CmosChip& Cmos() { return cmos_; }
  const std::vector<PortAccess>& Accesses() const { return accesses_; }
  // The accesses to one port, in order.
  std::vector<PortAccess> AccessesTo(std::uint16_t port) const;
  void ClearAccesses() { accesses_.clear(); }

  std::uint8_t Read(std::uint16_t port);
  void Write(std::uint16_t port, std::uint8_t value);

 private:
  SuperIoChip super_io_;
  CmosChip cmos_;
  std::vector<PortAccess> accesses_;
};

}  // namespace host
