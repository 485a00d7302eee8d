/*
 * Plays the boot-time side of the NVRAM handoff: it builds two store images, points a descriptor
 * at each, and writes the descriptors' addresses into the store block. Mailbox packs the addresses
 * of the store block, the ready callback and the status bytes into a record, which WriteMailbox
 * publishes as a variable. These are raw addresses, mostly of this object's own members, so it
 * must outlive any reader of the record and its vectors must not be resized.
 */
#include "host/boot_time_driver.h"

#include <algorithm>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/little_endian.h"

namespace host {
namespace {

constexpr UINT8 LIVE_STORE_FLAGS = 0x01;  // non-volatile

EFI_STATUS EFIAPI BootTimeReadyRoute() {
  return PlatformRoute([](Platform& p) { return p.BootDriver().OnReady(); });
}

std::uint64_t AddressOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

BootTimeDriver::BootTimeDriver(const BootTimeDriverConfig& config, std::size_t defaultLiveSize,
                               std::uint32_t defaultHeaderSize, std::span<const std::uint8_t> flashMainArea)
    : config_(config),
      store_block_(STORE_BLOCK_SIZE, STORE_BLOCK_FILLER),
      live_image_(Image(config.live_size.value_or(defaultLiveSize), config.live_image,
                        config.live_from_flash ? flashMainArea : std::span<const std::uint8_t>{})),
      volatile_image_(Image(config.volatile_size, config.volatile_image, {})) {
  // The images have their final size by now, so the data pointers taken here stay valid.
  live_descriptor_.Image = live_image_.data();
  live_descriptor_.ImageSize = live_image_.size();
  live_descriptor_.HeaderSize = config.live_header_size.value_or(defaultHeaderSize);
  live_descriptor_.StoreFlags = LIVE_STORE_FLAGS;
  volatile_descriptor_.Image = volatile_image_.data();
  volatile_descriptor_.ImageSize = volatile_image_.size();
  volatile_descriptor_.HeaderSize = config.volatile_header_size;
  StoreLe64(store_block_.data() + STORE_BLOCK_LIVE_DESCRIPTOR, AddressOf(&live_descriptor_));
  StoreLe64(store_block_.data() + STORE_BLOCK_VOLATILE_DESCRIPTOR, AddressOf(&volatile_descriptor_));
}

std::vector<std::uint8_t> BootTimeDriver::Image(std::size_t size, std::span<const std::uint8_t> lead,
                                                std::span<const std::uint8_t> base) {
  // Later layers win: erased bytes, then base, then lead. Each copy is clipped to size, so size 4
  // with a 6-byte base and a 2-byte lead gives lead bytes 0-1 followed by base bytes 2-3.
  std::vector<std::uint8_t> image(size, 0xFF);
  std::copy_n(base.begin(), std::min(size, base.size()), image.begin());
  std::copy_n(lead.begin(), std::min(size, lead.size()), image.begin());
  return image;
}

std::array<std::uint8_t, MAILBOX_SIZE> BootTimeDriver::Mailbox() const {
  std::array<std::uint8_t, MAILBOX_SIZE> record{};
  StoreLe64(record.data() + MAILBOX_STORE_BLOCK, AddressOf(store_block_.data()));
  StoreLe64(record.data() + MAILBOX_READY_CALLBACK, reinterpret_cast<std::uintptr_t>(ReadyCallback()));
  StoreLe64(record.data() + MAILBOX_SYNC_STATUS, AddressOf(sync_status_.data()));
  return record;
}

EFI_STATUS BootTimeDriver::WriteMailbox(const EFI_RUNTIME_SERVICES& runtime) {
  if (!config_.writes_mailbox) {
    return EFI_SUCCESS;
  }
  // Made at least record-sized so that the copy fits, then cut to the configured size. A
  // mailbox_size of 8 sends the first 8 bytes of the record; 32 sends all 24 and 8 zeros.
  std::vector<std::uint8_t> data(std::max(config_.mailbox_size, MAILBOX_SIZE), 0);
  const auto record = Mailbox();
  std::copy(record.begin(), record.end(), data.begin());
  data.resize(config_.mailbox_size);
  return runtime.SetVariable(NVRAM_MAILBOX_NAME, &NVRAM_SMM_COMM_GUID, MAILBOX_ATTRIBUTES, data.size(), data.data());
}

BootTimeReadyCallback BootTimeDriver::ReadyCallback() { return &BootTimeReadyRoute; }

EFI_STATUS BootTimeDriver::OnReady() {
  // Counted before the hook runs, so a hook that reads ReadyCalls() sees its own call included.
  ++ready_calls_;
  return ready_hook_ ? ready_hook_() : config_.ready_status;
}

}  // namespace host
