// A booted machine for the benchmarks: the host platform with a main and a backup flash
// area, the variable driver booted over a store image, and the two ways in that callers
// use: the SMM variable protocol and the communication buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_stores.h"
#include "host/platform.h"
#include "platform/smm_variable_protocol.h"

namespace bench {

class BenchMachine {
 public:
  explicit BenchMachine(const BenchStore& store);

  // Back to the flash the machine was made with, and booted again.
  void Restore();
  // Flash changed behind the driver: the main area's State byte no longer says what the
  // image was loaded from.
  void ChangeFlashBehindDriver();

  const EFI_SMM_VARIABLE_PROTOCOL* Smm() const { return smm_; }
  // A request placed in the buffer region once; Send() hands the placed bytes to the
  // handler, after Rearm() wrote the request back over what the last reply left.
  void Place(std::span<const std::uint8_t> request);
  void Rearm();
  EFI_STATUS Send();
  EFI_STATUS PlacedStatus() const;

  host::Platform& Platform() { return *platform_; }
  host::NorFlash& Flash() { return platform_->Flash(); }

  // Called right before the driver's entry at every boot: the instruction counter starts there.
  static std::function<void()>& BeforeEntry();

 private:
  void Booted();

  std::unique_ptr<host::Platform> platform_;
  std::vector<std::uint8_t> flash_;
  const EFI_SMM_VARIABLE_PROTOCOL* smm_ = nullptr;
  std::vector<std::uint8_t> request_;
  std::uint8_t* placed_ = nullptr;
};

// SMI requests laid out as code outside SMM lays them out.
std::vector<std::uint8_t> SmiGetVariable(const BenchVariable& variable, std::size_t room);
std::vector<std::uint8_t> SmiSetVariable(const BenchVariable& variable, std::uint32_t attributes,
                                         std::span<const std::uint8_t> data);
std::vector<std::uint8_t> SmiQueryVariableInfo(std::uint32_t attributes);

// The name with its NUL, as the services take it.
std::vector<CHAR16> NameOf(const BenchVariable& variable);

}  // namespace bench
