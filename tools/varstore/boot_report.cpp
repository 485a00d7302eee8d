/*
 * Turns the effect of a boot on an existing flash file into one line of text. Each image is
 * narrowed to the store area in use, and that area is described as a store and reduced to a set of
 * name-and-GUID strings. Comparing the two sets gives the variables that were lost; added
 * variables and changed values are not named. The facts are gathered in a fixed order and joined
 * with "; ".
 */
#include "tools/varstore/boot_report.h"

#include <algorithm>
#include <set>

#include "platform/guids.h"
#include "tools/varstore/store_dump.h"
#include "tools/varstore/text.h"
#include "varstore/store/store_area.h"

namespace tool {
namespace {

// Start-up rebuilds the store from its defaults when asked to.
constexpr std::uint32_t STARTUP_REBUILD = 0x02;
// An area in this state was built or re-flashed by something other than the driver.
constexpr std::uint8_t AREA_WRITTEN_OUTSIDE = 0x07;
// Beyond this many the names would drown the message; the count still says how many.
constexpr std::size_t NAMES_SHOWN = 8;

// The span points into the caller's flash bytes, so a view must not outlive them. It covers one
// whole area even when usable is false.
struct AreaView {
  std::span<const std::uint8_t> area;
  bool usable = false;
};

AreaView AreaInUse(std::span<const std::uint8_t> flash, const FlashLayout& layout) {
  const std::size_t size = layout.areaSize;
  const std::size_t offset = StoreDumpAreaInUse(flash, size, layout.backup);
  bool backupUsable = false;
  // Without a backup area the flash may end after the main one, so an invalid state stands in and
  // nothing is read past it.
  const UINT8 backupState = layout.backup ? StoreAreaState(flash.data() + size, size) : EFI_FILE_HEADER_INVALID;
  const bool mainUsable = StoreAreaIsPreferred(StoreAreaState(flash.data(), size), backupState, &backupUsable);
  return {flash.subspan(offset, size), mainUsable || backupUsable};
}

std::set<std::string> VariablesOf(std::span<const std::uint8_t> area, std::uint32_t startupFlags) {
  DumpRequest request;
  request.image.assign(area.begin(), area.end());
  // Only the rebuild bit is cleared, so 0x03 becomes 0x01: the names wanted are those the area
  // holds.
  request.startupFlags = startupFlags & ~STARTUP_REBUILD;
  const Json description = DescribeStoreImage(std::move(request));
  std::set<std::string> names;
  for (const Json& v : description["variables"].AsArray())
    names.insert(v["name"].AsString() + "-" + v["guid"].AsString());
  return names;
}

}  // namespace

std::string BootChanges(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                        const FlashLayout& layout, std::uint32_t startupFlags) {
  if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return "";
  std::vector<std::string> facts;
  const AreaView was = AreaInUse(before, layout);
  const AreaView now = AreaInUse(after, layout);
  // An unusable area leaves this set empty, so no variable is reported as lost from it.
  const std::set<std::string> held = was.usable ? VariablesOf(was.area, startupFlags) : std::set<std::string>{};
  const std::set<std::string> kept = VariablesOf(now.area, startupFlags);
  if (!was.usable) {
    facts.push_back("the file held no usable store, so the store was re-created empty");
  } else if (StoreAreaState(was.area.data(), was.area.size()) == AREA_WRITTEN_OUTSIDE) {
    facts.push_back("the store area another tool wrote was taken into use");
  }
  // Must be joined exactly as VariablesOf joins its names, or the lookup never matches.
  const std::string defaults = "StdDefaults-" + GuidToText(NVRAM_DEFAULTS_GUID);
  if ((startupFlags & STARTUP_REBUILD) != 0 || held.count(defaults) == 0) {
    facts.push_back("the store was reset to its defaults");
  }
  std::vector<std::string> lost;
  for (const std::string& name : held) {
    if (kept.count(name) == 0) lost.push_back(name);
  }
  if (!lost.empty()) {
    std::string text = std::to_string(lost.size()) + " variable" + (lost.size() == 1 ? "" : "s") + " the file held " +
                       (lost.size() == 1 ? "was" : "were") + " not kept (";
    // The set keeps the names sorted. With 10 lost, the count says 10, eight are named and ",
    // ...)" closes the list.
    for (std::size_t i = 0; i < lost.size() && i < NAMES_SHOWN; ++i) text += (i == 0 ? "" : ", ") + lost[i];
    text += lost.size() > NAMES_SHOWN ? ", ...)" : ")";
    facts.push_back(text);
  }
  // The bytes differ by now, so an empty result would wrongly mean that nothing changed.
  if (facts.empty()) facts.push_back("the firmware rewrote part of the store");
  std::string text;
  for (const std::string& fact : facts) text += (text.empty() ? "" : "; ") + fact;
  return text;
}

}  // namespace tool
