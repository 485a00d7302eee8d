// The boot-time handoff over fuzzed contents: the store HOB (its fields, a short HOB under
// the same GUID in front of it, or none), the boot-time driver's images and their sizes, the
// "NvramMailBox" record and the pointers it and the store block hold (null, into SMRAM,
// across SMRAM's start, at the wrong buffer). The entry must refuse whatever would have SMM
// read or write its own memory, give back its SMRAM when it fails, and keep its mailbox
// copies inside the buffers the boot-time driver owns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/platform.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/little_endian.h"

namespace {

constexpr char16_t MAILBOX_NAME[] = u"NvramMailBox";

// An address the input picks for a pointer the driver follows to `size` bytes: the honest
// one, null, into SMRAM, across SMRAM's start, or `other`, another buffer of the boot-time
// driver that holds as many bytes (0: none). Outside SMRAM the driver cannot tell a lie from
// the truth, so every other address it may read stays inside the host's own buffers.
std::uint64_t Pointer(fuzz::FuzzInput& input, host::Platform& p, std::uint64_t honest, std::uint64_t other,
                      std::size_t size) {
  switch (input.Byte() % 8) {
    case 0:
      return 0;
    case 1:
      return p.SmramBase() + (input.Le16() & 0xFF8);
    case 2:
      return p.SmramBase() - size / 2;
    case 3:
      return other != 0 ? other : honest;
    default:
      return honest;
  }
}

std::uint32_t Size(fuzz::FuzzInput& input, std::uint32_t honest) {
  switch (input.Byte() % 8) {
    case 0:
      return 0;
    case 1:
      return honest + 1;
    case 2:
      return honest - 1;
    case 3:
      return honest / 2;
    case 4:
      return input.Le32() & 0x3FFFF;
    default:
      return honest;
  }
}

// Rewrites the record and the store block's descriptor slots the way the input says.
void DamageHandoff(fuzz::FuzzInput& input, host::Platform& p) {
  host::BootTimeDriver& driver = p.BootDriver();
  std::array<std::uint8_t, host::MAILBOX_SIZE> record = driver.Mailbox();
  std::uint8_t* storeBlock = record.data() + host::MAILBOX_STORE_BLOCK;
  StoreLe64(storeBlock, Pointer(input, p, LoadLe64(storeBlock), 0, host::STORE_BLOCK_SIZE));
  std::uint8_t* syncStatus = record.data() + host::MAILBOX_SYNC_STATUS;
  StoreLe64(syncStatus, Pointer(input, p, LoadLe64(syncStatus), 0, NVRAM_SYNC_STATUS_SIZE));
  if (input.Byte() < 0x20) StoreLe64(record.data() + host::MAILBOX_READY_CALLBACK, 0);
  const std::size_t size = input.Byte() < 0xE0 ? record.size() : input.Byte() % (record.size() + 1);
  p.Variables().Set(reinterpret_cast<const CHAR16*>(MAILBOX_NAME), &NVRAM_SMM_COMM_GUID, host::MAILBOX_ATTRIBUTES,
                    size, record.data());

  // A descriptor slot may name the other descriptor: both have the NvramStore layout.
  std::uint8_t* block = driver.StoreBlock().data();
  const std::uint64_t live = LoadLe64(block + host::STORE_BLOCK_LIVE_DESCRIPTOR);
  const std::uint64_t volatileStore = LoadLe64(block + host::STORE_BLOCK_VOLATILE_DESCRIPTOR);
  StoreLe64(block + host::STORE_BLOCK_LIVE_DESCRIPTOR, Pointer(input, p, live, volatileStore, sizeof(NvramStore)));
  StoreLe64(block + host::STORE_BLOCK_VOLATILE_DESCRIPTOR,
            Pointer(input, p, volatileStore, live, sizeof(NvramStore)));
  for (NvramStore* d : {&driver.LiveDescriptor(), &driver.VolatileDescriptor()}) {
    const std::uint64_t image = reinterpret_cast<std::uintptr_t>(d->Image);
    if (input.Byte() < 0x40) {
      d->Image = reinterpret_cast<UINT8*>(static_cast<std::uintptr_t>(Pointer(input, p, image, 0, d->ImageSize)));
    }
    if (input.Byte() < 0x40) d->HeaderSize = input.Le32();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t layout = input.Byte();
  const bool backup = (layout & 1) != 0;
  host::PlatformConfig config = fuzz::SmallMachine(fuzz::AreaSizeChoice(layout >> 1), backup);
  const std::uint32_t area = config.area_size;
  config.startup_flags = input.Byte() & 0x0F;
  config.store_hob = (layout & 0x08) == 0;
  if ((layout & 0x10) != 0) {
    host::StoreHobFields fields{config.flash_base, backup ? config.flash_base + area : 0, area, config.startup_flags};
    fields.main_area = input.Byte() < 0x20 ? input.Le32() : fields.main_area + (input.Byte() < 0x20 ? 0x1000 : 0);
    fields.backup_area = input.Byte() < 0x40 ? config.flash_base + (input.Le16() & 0xF000) : fields.backup_area;
    fields.area_size = Size(input, area);
    config.store_hob_fields = fields;
  }
  if ((layout & 0x20) != 0) {
    // A GUID HOB in front of the store HOB, under its GUID or another, as short as the input.
    const EFI_GUID name = input.Byte() < 0x80 ? NVRAM_STORE_HOB_GUID : EFI_HOB_LIST_GUID;
    config.extra_hobs.push_back({name, input.Take(input.Byte() % 48)});
  }
  host::BootTimeDriverConfig& driver = config.boot_time_driver;
  if ((layout & 0x40) != 0) {
    const std::uint32_t live = config.store_hob ? area : static_cast<std::uint32_t>(NVRAM_DEFAULT_LIVE_SIZE);
    driver.live_size = Size(input, live);
    driver.volatile_size = Size(input, 0x10000);
    if (input.Byte() < 0x40) driver.live_header_size = input.Le32();
    driver.mailbox_size = input.Byte() < 0xE0 ? host::MAILBOX_SIZE : input.Byte() % 40;
    driver.ready_status = input.Byte() < 0x20 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  driver.live_from_flash = input.Byte() < 0x80;
  driver.live_image = input.Take(input.Le16() & 0x1FFF);
  driver.volatile_image = input.Take(input.Le16() & 0x1FFF);
  const bool damage = (layout & 0x80) != 0;
  host::MemoryUsage before;
  config.before_entries = [&](host::Platform& p) {
    before = p.Smram().Outstanding();
    if (damage) DamageHandoff(input, p);
  };

  host::Platform machine(config);
  fuzz::WriteArea(machine, input, 0);
  if (!fuzz::BootVariableDriver(machine, before)) return 0;
  fuzz::RunVariableRequests(machine, input, 12);
  return 0;
}
