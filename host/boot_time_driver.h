// The boot-time NVRAM driver that runs before the SMM variable driver, as far as that driver
// sees it: its store state, its own live and volatile store images with their descriptors,
// its ready callback, its two-byte status area, and the "NvramMailBox" variable through which
// it tells the SMM driver where all of them are.
//
// Its store state is a block whose bytes at 0x2E0 and 0x2E8 hold the addresses of its live
// and volatile store descriptors (the NvramStore layout the variable driver shares; only
// Image, ImageSize and HeaderSize mean anything). The rest of the block is filler the SMM
// driver has no business reading. The status area starts as {0, 0}: byte 0 is the stop byte,
// byte 1 collects the bits of the images the SMM driver copied back.
//
// Everything lives in ordinary memory and belongs to this driver; the SMM driver only writes
// into the two images and the status area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/efi_status.h"
#include "platform/nvram_mailbox.h"
#include "platform/runtime_services.h"
#include "varstore/store/nvram_store.h"

namespace host {

// The handoff layout both drivers keep.
inline constexpr std::size_t MAILBOX_STORE_BLOCK = NVRAM_MAILBOX_OFFSET_STORE_BLOCK;
inline constexpr std::size_t MAILBOX_READY_CALLBACK = NVRAM_MAILBOX_OFFSET_READY_CALLBACK;
inline constexpr std::size_t MAILBOX_SYNC_STATUS = NVRAM_MAILBOX_OFFSET_SYNC_STATUS;
inline constexpr std::size_t MAILBOX_SIZE = NVRAM_MAILBOX_SIZE;
inline constexpr std::size_t STORE_BLOCK_LIVE_DESCRIPTOR = NVRAM_STORE_BLOCK_LIVE_DESCRIPTOR;
inline constexpr std::size_t STORE_BLOCK_VOLATILE_DESCRIPTOR = NVRAM_STORE_BLOCK_VOLATILE_DESCRIPTOR;
inline constexpr std::size_t STORE_BLOCK_SIZE = 0x300;
inline constexpr std::uint8_t STORE_BLOCK_FILLER = 0xB7;
// Volatile, boot-services and runtime access: the handoff lives only until the next reset.
inline constexpr UINT32 MAILBOX_ATTRIBUTES = 0x06;

using BootTimeReadyCallback = EFI_STATUS(EFIAPI*)();

struct BootTimeDriverConfig {
  // None: the SMM driver's own size (the area size with a store HOB, else NVRAM_DEFAULT_LIVE_SIZE).
  std::optional<std::size_t> live_size;
  std::size_t volatile_size = 0x10000;
  // Leading bytes of each image; the rest is erased (0xFF).
  std::vector<std::uint8_t> live_image;
  std::vector<std::uint8_t> volatile_image;
  // The live image starts as a copy of the main flash area (before live_image is laid over it).
  bool live_from_flash = false;
  // None: what the SMM driver's live store has, an area header with a store HOB, none
  // without one, so the image copies it hands back fit this driver's buffers.
  std::optional<std::uint32_t> live_header_size;
  std::uint32_t volatile_header_size = 0;
  bool writes_mailbox = true;
  // Bytes of the variable's data: the 24-byte record, zero-padded when larger.
  std::size_t mailbox_size = MAILBOX_SIZE;
  EFI_STATUS ready_status = EFI_SUCCESS;
};

class BootTimeDriver {
 public:
  // `flashMainArea` is what the boot-time driver finds in the main flash area.
  BootTimeDriver(const BootTimeDriverConfig& config, std::size_t defaultLiveSize, std::uint32_t defaultHeaderSize,
                 std::span<const std::uint8_t> flashMainArea);
  BootTimeDriver(const BootTimeDriver&) = delete;
  BootTimeDriver& operator=(const BootTimeDriver&) = delete;

  // Writes "NvramMailBox" through the runtime services, if this driver is configured to.
  EFI_STATUS WriteMailbox(const EFI_RUNTIME_SERVICES& runtime);
  // The 24-byte record, as written (or as it would be).
  std::array<std::uint8_t, MAILBOX_SIZE> Mailbox() const;

  std::span<std::uint8_t> StoreBlock() { return store_block_; }
  NvramStore& LiveDescriptor() { return live_descriptor_; }
  NvramStore& VolatileDescriptor() { return volatile_descriptor_; }
  std::span<std::uint8_t> LiveImage() { return live_image_; }
  std::span<std::uint8_t> VolatileImage() { return volatile_image_; }

  std::uint8_t* SyncStatus() { return sync_status_.data(); }
  std::uint8_t StopByte() const { return sync_status_[0]; }
  std::uint8_t CopiedBits() const { return sync_status_[1]; }
  void SetStopByte(std::uint8_t value) { sync_status_[0] = value; }

  static BootTimeReadyCallback ReadyCallback();
  // What the ready callback does: counts the call and answers the hook's status, or the
  // configured one without a hook.
  EFI_STATUS OnReady();
  std::uint64_t ReadyCalls() const { return ready_calls_; }
  void SetReadyHook(std::function<EFI_STATUS()> hook) { ready_hook_ = std::move(hook); }

 private:
  static std::vector<std::uint8_t> Image(std::size_t size, std::span<const std::uint8_t> lead,
                                         std::span<const std::uint8_t> base);

  BootTimeDriverConfig config_;
  std::vector<std::uint8_t> store_block_;
  std::vector<std::uint8_t> live_image_;
  std::vector<std::uint8_t> volatile_image_;
  NvramStore live_descriptor_{};
  NvramStore volatile_descriptor_{};
  std::array<std::uint8_t, 2> sync_status_{};
  std::uint64_t ready_calls_ = 0;
  std::function<EFI_STATUS()> ready_hook_;
};

}  // namespace host
