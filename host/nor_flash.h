// The host's NOR flash part: the bytes the variable driver's flash areas live in.
//
// It behaves as the driver may assume a real part does and no better: erasing works on
// whole 4 KiB blocks and leaves them 0xFF; programming can only clear bits; programs and
// erases are refused until writes are enabled. A program that asks for a 0 to become a 1
// still ANDs (as the silicon would) and is recorded as a set-bit fault, because the driver
// must never ask for one. Flash addresses are base + offset; a call that reaches outside
// the part fails and changes nothing.
//
// Every call is first judged by the fault plan (host/flash_fault_plan.h). Counters and the
// optional trace record every call, failed ones included.
//
// File backing is read and write-back: FromFile copies the whole file into memory, and
// Save writes the bytes back through a temporary file renamed over the original, so a
// crash of the host never leaves a half-written image behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/flash_fault_plan.h"
#include "host/flash_op.h"
#include "platform/efi_status.h"

namespace host {

// `reads`, `writes`, `erases`, `enables` and `disables` count calls, whatever their outcome.
// The byte and block counts say what the part actually did: bytes handed to a reader, bytes
// ANDed into the array, blocks left erased (a torn erase counts only the whole blocks it
// finished).
struct NorFlashCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t erases = 0;
  std::uint64_t enables = 0;
  std::uint64_t disables = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_programmed = 0;
  std::uint64_t blocks_erased = 0;

  bool operator==(const NorFlashCounters&) const = default;
};

// Bytes for which a program asked to set a bit that was clear; the first address tells
// where the driver went wrong first.
struct NorFlashSetBitFaults {
  std::uint64_t count = 0;
  std::uint64_t first_address = 0;

  bool operator==(const NorFlashSetBitFaults&) const = default;
};

class NorFlash {
 public:
  static constexpr std::uint64_t BLOCK_SIZE = 0x1000;

  using TraceCallback = std::function<void(const FlashTraceEntry&)>;

  // A part of `size` bytes at flash address `base`, erased throughout.
  NorFlash(std::uint64_t base, std::uint64_t size);
  // A part as large as the file, holding its bytes; nothing when the file cannot be read.
  static std::optional<NorFlash> FromFile(const std::filesystem::path& path, std::uint64_t base);

  // Writes the bytes to the file FromFile read; false without one or on an I/O failure.
  bool Save();
  bool SaveTo(const std::filesystem::path& path) const;
  const std::filesystem::path& BackingFile() const { return backing_file_; }
  // A program or erase changed at least one byte since the part was made, loaded or saved.
  bool Dirty() const { return dirty_; }

  // The flash part's calls. Out-of-range or a missing buffer: EFI_INVALID_PARAMETER; a
  // program or erase without the write enable: EFI_WRITE_PROTECTED; a failure from the
  // fault plan or a torn call: EFI_DEVICE_ERROR. Size 0 succeeds at any address inside the
  // part or at its very end.
  EFI_STATUS Read(std::uint64_t address, std::uint64_t size, void* buffer);
  EFI_STATUS Program(std::uint64_t address, std::uint64_t size, const void* data);
  EFI_STATUS Erase(std::uint64_t address, std::uint64_t size);
  EFI_STATUS EnableWrites();
  EFI_STATUS DisableWrites();
  bool WritesEnabled() const { return writes_enabled_; }

  std::uint64_t Base() const { return base_; }
  std::uint64_t Size() const { return bytes_.size(); }
  bool Contains(std::uint64_t address, std::uint64_t size) const;

  // The array itself, indexed by offset from Base(), for building fixtures and checking
  // results. It bypasses gating, counters, trace, faults and Dirty().
  std::span<std::uint8_t> Bytes() { return bytes_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  // The bytes at a flash address; throws std::out_of_range outside the part.
  std::span<std::uint8_t> BytesAt(std::uint64_t address, std::uint64_t size);
  std::span<const std::uint8_t> BytesAt(std::uint64_t address, std::uint64_t size) const;

  const NorFlashCounters& Counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }
  const NorFlashSetBitFaults& SetBitFaults() const { return set_bit_faults_; }
  void ResetSetBitFaults() { set_bit_faults_ = {}; }

  void EnableTrace(bool on) { tracing_ = on; }
  const std::vector<FlashTraceEntry>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  // Called for every call, whether or not the trace list is kept.
  void SetTraceCallback(TraceCallback callback) { trace_callback_ = std::move(callback); }

  FlashFaultPlan& Faults() { return faults_; }
  const FlashFaultPlan& Faults() const { return faults_; }
  bool PowerIsOff() const { return faults_.PowerIsOff(); }
  // Power returns as after a reset: calls work again and writes are disabled.
  void RestorePower();

 private:
  using Action = std::function<void(std::uint64_t offset, bool torn)>;

  EFI_STATUS Run(const FlashOp& op, const void* buffer, const Action& action);
  EFI_STATUS Admit(const FlashOp& op, const void* buffer) const;
  void Record(const FlashOp& op, EFI_STATUS status);

  void CopyOut(std::uint64_t offset, std::uint64_t size, std::uint8_t* out);
  void AndIn(std::uint64_t offset, std::uint64_t size, const std::uint8_t* data);
  void EraseBlocks(std::uint64_t offset, std::uint64_t size, bool torn);

  std::uint64_t base_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::filesystem::path backing_file_;
  bool dirty_ = false;
  bool writes_enabled_ = false;
  NorFlashCounters counters_;
  NorFlashSetBitFaults set_bit_faults_;
  bool tracing_ = false;
  std::vector<FlashTraceEntry> trace_;
  TraceCallback trace_callback_;
  FlashFaultPlan faults_;
};

}  // namespace host
