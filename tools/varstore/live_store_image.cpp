/*
 * Takes a snapshot of the variable store the booted machine is using and reads it offline. The
 * bytes come from the boot-time driver's copy or from one flash area, and the header size worked
 * out from them tells the descriptor where records begin. That descriptor is then what a lookup of
 * stored authentication data walks.
 */
#include "tools/varstore/live_store_image.h"

#include <algorithm>
#include <iterator>

#include "tools/varstore/store_dump.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_area.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"

namespace tool {

// The descriptor points into `bytes` and copies nothing, so resizing or reassigning `bytes` also
// ends its use. The fields are filled before the two calls that work on them.
NvramStore LiveStoreImage::Store() {
  NvramStore store;
  store.Image = bytes.data();
  store.ImageSize = bytes.size();
  store.HeaderSize = headerSize;
  store.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  NvramStoreInit(&store);
  NvramFindFreeSpace(&store);
  return store;
}

LiveArea LiveAreaInUse(host::Platform& platform) {
  const host::PlatformConfig& config = platform.Config();
  const std::size_t offset = StoreDumpAreaInUse(platform.Flash().Bytes(), config.area_size, config.backup_area);
  // Offset 0 is the main area, which a default LiveArea already describes.
  if (offset == 0) return {};
  return {offset, "flash backup area"};
}

LiveStoreImage LiveStoreImageOf(host::Platform& platform, std::uint32_t startupFlags) {
  LiveStoreImage image;
  const bool memoryOnly = (startupFlags & STARTUP_MEMORY_ONLY) != 0;
  // The driver's copy is used only while the stop byte is 0; otherwise even a memory-only start
  // falls back to flash.
  if (memoryOnly && platform.BootDriver().StopByte() == 0) {
    const std::span<const std::uint8_t> copy = platform.BootDriver().LiveImage();
    image.bytes.assign(copy.begin(), copy.end());
    image.source = "boot-time driver's copy (memory-only live store)";
    image.fromFlash = false;
  } else {
    const LiveArea area = LiveAreaInUse(platform);
    const std::span<const std::uint8_t> bytes =
        platform.Flash().Bytes().subspan(area.offset, platform.Config().area_size);
    image.bytes.assign(bytes.begin(), bytes.end());
    image.source = area.name;
  }
  const UINT32 dataOffset = StoreAreaDataOffset(image.bytes.data(), image.bytes.size());
  image.headerSize = dataOffset != 0 ? dataOffset + static_cast<UINT32>(STORE_AREA_FILE_HEADER_SIZE) : 0;
  return image;
}

// A variable that is not found, or whose record yields no authentication data, leaves both fields
// zero.
StoredAuth StoredAuthOf(NvramStore& live, const VariableName& variable) {
  const std::u16string name = variable.Name;
  const UINT8* head = NvramFindInStore(name.c_str(), &variable.Guid, &live, nullptr);
  NvarAuthInfo info{};
  StoredAuth auth;
  if (head != nullptr && !EfiError(NvarGetAuthInfo(head, &live, &info))) {
    auth.time = EfiTimeFromSeconds(info.AuthCount);
    std::copy(std::begin(info.AuthKeyHash), std::end(info.AuthKeyHash), auth.digest.begin());
  }
  return auth;
}

}  // namespace tool
