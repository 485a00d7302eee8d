// Ordinary memory: the boot-services pool. Each block is a heap block of exactly the size
// asked, so the sanitizer build catches a read or write past it, filled with 0xB5 because
// pool memory is never cleared for its next owner. Blocks are tracked like SMRAM blocks, so
// a test can check that a buffer a service allocated for the driver (a firmware-volume
// section, a handle list) was given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/memory_usage.h"
#include "platform/efi_status.h"
#include "platform/memory_types.h"

namespace host {

struct BootPoolBlock {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  std::uint64_t serial = 0;
};

class BootPool {
 public:
  static constexpr std::uint8_t FRESH_BYTE = 0xB5;

  // Runs before every allocation; an answer other than EFI_SUCCESS fails it with that status.
  using Hook = std::function<EFI_STATUS(EFI_MEMORY_TYPE type, std::uint64_t size)>;

  BootPool() = default;
  ~BootPool();
  BootPool(const BootPool&) = delete;
  BootPool& operator=(const BootPool&) = delete;

  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS Free(void* buffer);

  bool Owns(const void* buffer) const;
  MemoryUsage Outstanding() const;
  std::vector<BootPoolBlock> Blocks() const;
  std::uint64_t Mark() const { return next_serial_; }
  std::vector<BootPoolBlock> AllocatedSince(std::uint64_t mark) const;
  std::uint64_t Frees() const { return frees_; }

  void SetHook(Hook hook) { hook_ = std::move(hook); }

 private:
  std::map<const void*, BootPoolBlock> blocks_;
  std::uint64_t next_serial_ = 1;
  std::uint64_t live_bytes_ = 0;
  std::uint64_t frees_ = 0;
  Hook hook_;
};

}  // namespace host
