// The machine the store replacement tests run on: one NOR flash part whose whole extent is
// the flash region start-up recorded, the live store loaded from its first area (with or
// without a backup area) into SMM pages of a fake SMM services table, the scratch pool in
// such pages too, a volatile store, a name cache, and the boot-time driver's mailbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/flash_protocol.h"
#include "host/nor_flash.h"
#include "host/status_code_recorder.h"
#include "platform/guids.h"
#include "tests/support/store_image_builder.h"
#include "tests/unit/replacement/fake_smst.h"
#include "varstore/driver_state.h"

namespace replacementtest {

using fixture::Bytes;

inline constexpr EFI_GUID VENDOR_GUID = {
    0x5A5A5A5A, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
// An FFS file name that is not the store's.
inline constexpr EFI_GUID OTHER_FILE_GUID = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

inline constexpr std::uint64_t FLASH_BASE = 0xFF000000;
inline constexpr std::uint64_t FLASH_SIZE = 0x20000;
inline constexpr std::size_t AREA_SIZE = 0x2000;
inline constexpr std::uint64_t OLD_MAIN = FLASH_BASE;
inline constexpr std::uint64_t OLD_BACKUP = FLASH_BASE + AREA_SIZE;
// Where the tests write the new areas: clear of the old ones, room for twice the size.
inline constexpr std::uint64_t NEW_MAIN = FLASH_BASE + 0x8000;
inline constexpr std::uint64_t NEW_BACKUP = FLASH_BASE + 0xC000;

inline constexpr std::size_t STATE_OFFSET = 72 + 23;
inline constexpr std::uint8_t STORED_FRESH = 0xF8;   // reads 0x07: written by someone else
inline constexpr std::uint8_t STORED_IN_USE = 0xF0;  // reads 0x0F

std::optional<Bytes> ValueIn(const NvramStore& store, std::u16string_view name, const EFI_GUID& guid);
fixture::Head Global(std::u16string name, Bytes data);
fixture::Head Vendor(std::u16string name, Bytes data);
// The running store of the tests: PK {1}, KEK {2}, "BootOrder" naming Boot0001 {3}, and
// "Other" {5}, a vendor variable nothing protects; then the extra variables.
fixture::StoreImage LiveArea(const std::vector<fixture::Head>& extra = {});
// The store holds what a replacement carries over from LiveArea, and nothing else of it.
void ExpectCarriedOver(const NvramStore& store);

// An area image holding these variables.
fixture::StoreImage Area(const std::vector<fixture::Head>& variables, std::size_t size = AREA_SIZE,
                         const fixture::AreaHeader& header = {});

class ReplacementRig {
 public:
  explicit ReplacementRig(const fixture::StoreImage& liveArea, bool withBackup = true, UINT32 startupFlags = 0);
  ~ReplacementRig();
  ReplacementRig(const ReplacementRig&) = delete;
  ReplacementRig& operator=(const ReplacementRig&) = delete;

  NvramStore* Live() const { return gVarStore.Stores.Live; }
  std::optional<Bytes> Value(std::u16string_view name, const EFI_GUID& guid) const {
    return ValueIn(*Live(), name, guid);
  }
  // What a read through the store table returns (default stores and name cache included).
  std::optional<Bytes> Visible(std::u16string_view name, const EFI_GUID& guid) const;

  host::NorFlash& Flash() { return flash_; }
  FakeSmst& Smst() { return smst_; }
  void WriteFlash(std::uint64_t address, const Bytes& bytes);
  std::uint8_t StoredState(std::uint64_t area) { return flash_.BytesAt(area + STATE_OFFSET, 1)[0]; }
  // The live image holds exactly what the live store's main area holds.
  bool ImageMatchesFlash();
  std::uint64_t FlashChanges() const { return flash_.Counters().writes + flash_.Counters().erases; }
  bool ScratchFree() const { return gVarStore.Scratch.InUse == 0; }

  // The store a fresh boot loads from these areas, with the faults cleared.
  struct Booted {
    FlashBackedOps ops{};
    std::vector<std::uint8_t> image;
    NvramStore store;
    EFI_STATUS loaded = EFI_SUCCESS;
  };
  std::unique_ptr<Booted> Reboot(std::uint64_t main, std::uint64_t backup, std::size_t size);

  // The boot-time driver's side of the mailbox.
  Bytes& MailboxLive() { return mailboxLive_; }
  std::uint8_t* MailboxStatus() { return mailboxStatus_; }

 private:
  FakeSmst smst_;
  host::StatusCodeRecorder codes_;
  host::NorFlash flash_{FLASH_BASE, FLASH_SIZE};
  host::FlashProtocol protocol_{flash_};
  std::vector<std::uint8_t> volatileImage_;
  std::vector<UINT64> cachePool_;
  Bytes mailboxLive_;
  Bytes mailboxVolatile_;
  std::uint8_t mailboxStatus_[2] = {0, 0};
};

}  // namespace replacementtest
