/*
 * Makes the flash area images the machines boot from, each with a list of the variables a lookup
 * should find in it. Add writes to the image and the list together, so an index in the list
 * follows the order in the store. MixedStore combines boot options, large setup values and
 * numbered families, SmallStore packs the area with two-byte values. Contents depend on the
 * arguments alone, so runs can be compared.
 */
#include "bench/bench_stores.h"

#include "platform/guids.h"

namespace bench {
namespace {

constexpr EFI_GUID SETUP_GUID = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID VENDOR_GUIDS[] = {
    {0x3C3C3C3C, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}},
    {0x4D4D4D4D, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xBB}},
    {0x5E5E5E5E, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xCC}},
    {0x6F6F6F6F, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xDD}},
};
constexpr std::uint8_t RUNTIME_FLAGS = 0x81;  // valid | runtime: NV+BS+RT

// prefix followed by the number in `digits` places, decimal or upper-case hex.
std::u16string Numbered(const char* prefix, unsigned number, int digits = 4, bool hex = false) {
  // Digits are filled in from the right: 10 in hex gives Boot000A. A number too long for its
  // places loses its leading digits.
  std::u16string name(prefix, prefix + std::char_traits<char>::length(prefix));
  const unsigned base = hex ? 16 : 10;
  std::u16string tail(static_cast<std::size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, number /= base)
    tail[static_cast<std::size_t>(i)] = u"0123456789ABCDEF"[number % base];
  return name + tail;
}

fixture::Bytes Pattern(std::size_t size, unsigned seed) {
  fixture::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return bytes;
}

void Add(BenchStore& store, std::u16string name, const EFI_GUID& guid, fixture::Bytes data) {
  // Copies the name, because the next line moves it into the list; the two cannot change places.
  store.Area.Add({.Name = name, .Guid = guid, .Data = std::move(data), .Flags = RUNTIME_FLAGS});
  store.Variables.push_back({std::move(name), guid});
}

}  // namespace

BenchStore MixedStore(std::size_t count, bool superseded, std::size_t free) {
  BenchStore store;
  store.Area = fixture::AreaImage(BENCH_AREA_SIZE);
  const unsigned bootOptions = 16;
  fixture::Bytes order;
  for (unsigned i = 0; i < bootOptions; ++i) order.insert(order.end(), {static_cast<std::uint8_t>(i), 0});
  Add(store, u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, order);
  // Taken before the boot options are added, so it is the position of Boot0000's record.
  std::size_t firstBoot = store.Area.Cursor();
  for (unsigned i = 0; i < bootOptions; ++i)
    Add(store, Numbered("Boot", i, 4, true), EFI_GLOBAL_VARIABLE_GUID, Pattern(90 + i, i));
  Add(store, u"Timeout", EFI_GLOBAL_VARIABLE_GUID, {5, 0});
  Add(store, u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID, {'e', 'n', '-', 'U', 'S', 0});
  Add(store, u"ConOut", EFI_GLOBAL_VARIABLE_GUID, Pattern(40, 1));
  const char16_t* setups[] = {u"Setup", u"SaSetup", u"PchSetup", u"CpuSetup", u"MeSetup"};
  const std::size_t setupSizes[] = {0x1000, 0x800, 0xC00, 0x600, 0x400};
  for (unsigned i = 0; i < 5; ++i) Add(store, setups[i], SETUP_GUID, Pattern(setupSizes[i], i));
  const char* families[] = {"NetCfg", "UsbPolicy", "TpmState", "FanCurve"};
  // The 25 variables above are added in any case, so a smaller count still gives 25. Here i = 5
  // gives UsbPolicy0001 with 13 bytes.
  for (unsigned i = 0; store.Variables.size() < count; ++i) {
    Add(store, Numbered(families[i % 4], i / 4), VENDOR_GUIDS[i % 4], Pattern(8 + i % 48, i));
  }
  if (superseded) {
    std::size_t last = firstBoot;
    const std::size_t limit = BENCH_AREA_SIZE - 16 * 8 - free;
    while (store.Area.Cursor() + 10 + 90 < limit) {
      const std::size_t update = store.Area.Add(fixture::Update{.Data = Pattern(90, static_cast<unsigned>(last))});
      // Each update hangs on the one before, which makes a single chain from Boot0000. No name is
      // added, so the list stays as it is.
      store.Area.Link(last, update);
      last = update;
    }
  }
  return store;
}

BenchStore SmallStore(bool sharedFirstLetter, std::size_t retireEvery, std::size_t count) {
  BenchStore store;
  store.Area = fixture::AreaImage(BENCH_AREA_SIZE);
  const std::size_t limit = BENCH_AREA_SIZE - 16 * 8 - 64;
  // A count of zero sets no bound, and the loop runs until the area is full.
  for (unsigned i = 0; count == 0 || store.Variables.size() < count; ++i) {
    std::u16string name = Numbered("Var", i, 5);
    // Spreads the first letters: 0 gives Aar00000, 21 gives Var00021.
    if (!sharedFirstLetter) name[0] = static_cast<char16_t>(u'A' + i % 26);
    const EFI_GUID& guid = VENDOR_GUIDS[i % 2];
    // An eight-character name needs 22 bytes here and the limit lies 192 below the end, so a full
    // store has at most 214 bytes left.
    if (store.Area.Cursor() + 10 + 1 + name.size() + 1 + 2 >= limit) break;
    const std::size_t at = store.Area.Cursor();
    Add(store, name, guid, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    // With 50, the variables 49, 99 and so on are retired. They leave the list too, so it names
    // live variables only and `count` does not include them.
    if (retireEvery != 0 && i % retireEvery == retireEvery - 1) {
      store.Area.Retire(at);
      store.Variables.pop_back();
    }
  }
  return store;
}

}  // namespace bench
