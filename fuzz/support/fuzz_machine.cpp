/*
 * Builds small machines and flash areas from fuzzer bytes and drives the variable driver with
 * requests picked from the same stream. Each request reads its selector byte first and its
 * operands after it, so the order of reads is the input format, and moving one changes what a
 * saved input means. One run keeps a list of names that enumeration extends and later requests
 * draw from. SMRAM is marked before each request and checked after it, and a broken rule ends the
 * process through Fail.
 */
#include "fuzz/support/fuzz_machine.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/builtin_defaults.h"
#include "tools/varstore/comm_buffer_client.h"
#include "tools/varstore/variable_access.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/store/nvar_record.h"

namespace fuzz {
namespace {

constexpr EFI_GUID VENDOR_GUID = {0x5E1F0C2A, 0x7D3B, 0x4C9E, {0x8A, 0x61, 0x0B, 0x2D, 0x3C, 0x4E, 0x5F, 0x60}};
constexpr std::size_t VOLATILE_STORE_SIZE = 0x10000;
// Caps the name list: the ten first names leave room for fourteen learned by enumeration.
constexpr std::size_t KNOWN_NAMES = 24;

// Names that meet the rules the services apply: defaults, boot options, language and plain
// vendor variables.
std::vector<tool::VariableName> FirstNames() {
  return {{u"Timeout", EFI_GLOBAL_VARIABLE_GUID},
          {u"Lang", EFI_GLOBAL_VARIABLE_GUID},
          {u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID},
          {u"BootOrder", EFI_GLOBAL_VARIABLE_GUID},
          {u"Boot0000", EFI_GLOBAL_VARIABLE_GUID},
          {u"StdDefaults", NVRAM_DEFAULTS_GUID},
          {u"MfgDefaults", NVRAM_DEFAULTS_GUID},
          {u"A", VENDOR_GUID},
          {u"Fuzz", VENDOR_GUID},
          {u"Counter", VENDOR_GUID}};
}

// The attribute sets callers use most, then any low byte.
std::uint32_t Attributes(std::uint8_t choice) {
  constexpr std::uint32_t COMMON[] = {0x07, 0x03, 0x06, 0x02, 0x01, 0x00, 0x0F, 0x27};
  // 0x0A picks entry 2, attributes 0x06, while 0xC1 is passed on as the attributes 0xC1.
  return choice < 0xC0 ? COMMON[choice % 8] : choice;
}

// Small values from the input, or large ones of a repeated byte that fill a small store.
std::vector<std::uint8_t> Data(FuzzInput& input) {
  const std::uint8_t kind = input.Byte();
  if (kind < 0xA0) return input.Take(kind % 32);
  // 0xA0 gives 96 bytes and 0xFF gives 96 * 96 = 9216, for only two bytes of input.
  return std::vector<std::uint8_t>(static_cast<std::size_t>(kind - 0x9F) * 96, input.Byte());
}

class Requests {
 public:
  Requests(host::Platform& machine, FuzzInput& input)
      : machine_(machine),
        input_(input),
        access_(tool::VariableAccessFor(tool::Via::Smi, machine)),
        names_(FirstNames()) {
    const host::PlatformConfig& c = machine.Config();
    const std::size_t live = c.store_hob ? c.area_size : NVRAM_DEFAULT_LIVE_SIZE;
    // Every name stands for one record of at least NVAR_MIN_SIZE bytes, and a default store
    // is the data of a record of the live store, so its bytes count twice at the most.
    enumerationCap_ = (2 * live + VOLATILE_STORE_SIZE) / NVAR_MIN_SIZE + 1;
  }

  void Run(unsigned count) {
    // Stops at the end of the input, where selectors would read as 0 and every remaining request
    // would be another enumeration.
    for (unsigned i = 0; i < count && !input_.Empty(); ++i) One();
  }

 private:
  // The divisor grows as names are learned: byte 12 picks entry 2 of ten names, but entry 12 once
  // there are thirteen or more.
  const tool::VariableName& Name() { return names_[input_.Byte() % names_.size()]; }

  void One() {
    const SmramLeakCheck leak(machine_);
    switch (input_.Byte() % 10) {
      case 0:
        Enumerate();
        break;
      case 1:
      case 2:
        (void)access_->Get(Name());
        break;
      case 3:
      case 4: {
        // Name and attributes are read in statements of their own, since the order in which call
        // arguments are evaluated is unspecified and would change what an input means. The
        // reference stays valid because only Enumerate adds to the list.
        const tool::VariableName& name = Name();
        const std::uint32_t attributes = Attributes(input_.Byte());
        (void)access_->Set(name, attributes, Data(input_));
        break;
      }
      case 5: {
        const tool::VariableName& name = Name();
        const std::uint32_t attributes = Attributes(input_.Byte()) | EFI_VARIABLE_APPEND_WRITE;
        (void)access_->Set(name, attributes, Data(input_));
        break;
      }
      case 6: {
        // An empty value asks for deletion: a byte below 0x80 sends attributes 0, and any other
        // takes them from one more byte.
        const tool::VariableName& name = Name();
        (void)access_->Set(name, input_.Byte() < 0x80 ? 0 : Attributes(input_.Byte()), {});
        break;
      }
      case 7:
        (void)access_->Query(Attributes(input_.Byte()));
        break;
      case 8:
        (void)tool::CommBufferClient(machine_).LockVariable(Name());
        break;
      default:
        Phase();
        break;
    }
    leak.Expect("a request kept SMRAM");
  }

  void Enumerate() {
    tool::VariableName current;
    std::size_t seen = 0;
    // Each call gets the name the last one returned, starting from an empty one, until any status
    // other than success ends the walk.
    while (access_->GetNextName(current) == EFI_SUCCESS) {
      if (++seen > enumerationCap_) Fail("the enumeration returned more names than the stores can hold");
      // Names found in the stores join the list once each, so later requests can reach variables
      // that only the flash image holds.
      if (names_.size() < KNOWN_NAMES && std::none_of(names_.begin(), names_.end(), [&](const tool::VariableName& n) {
            return n.Name == current.Name && GuidEqual(&n.Guid, &current.Guid);
          })) {
        names_.push_back(current);
      }
    }
  }

  void Phase() {
    const std::uint8_t step = input_.Byte();
    // Ready-to-lock is signalled only from the booted phase, and end of boot only once. Steps 0x80
    // to 0xEF do nothing, and just 16 of 256 values end the boot, so most requests run before it.
    if (step < 0x80 && machine_.Phase() == host::PlatformPhase::Booted) {
      machine_.SignalReadyToLock();
    } else if (step >= 0xF0 && machine_.Phase() != host::PlatformPhase::EndOfBoot) {
      (void)machine_.SignalEndOfBoot();
    }
  }

  host::Platform& machine_;
  FuzzInput& input_;
  std::unique_ptr<tool::VariableAccess> access_;
  std::vector<tool::VariableName> names_;
  std::size_t enumerationCap_ = 0;
};

}  // namespace

host::PlatformConfig SmallMachine(std::uint32_t areaSize, bool backup) {
  host::PlatformConfig config;
  config.area_size = areaSize;
  config.backup_area = backup;
  config.smi_buffer_region_size = 0x40000;
  config.smram_window_size = 0x1000;
  // The arena grows with the areas: for 0x2000 bytes it is 0x200000 + 0x10000 = 0x210000.
  config.smram_arena_size = 0x200000 + 8 * static_cast<std::size_t>(areaSize);
  return config;
}

std::uint32_t AreaSizeChoice(std::uint8_t choice) {
  constexpr std::uint32_t SIZES[] = {0x2000, 0x4000, 0x1000, 0x8000};
  return SIZES[choice % 4];
}

std::vector<std::uint8_t> DecodeArea(FuzzInput& input, std::size_t size) {
  std::vector<std::uint8_t> area(size, 0xFF);
  const std::vector<std::uint8_t> head = input.Take(std::min<std::size_t>(input.Le16(), size));
  std::copy(head.begin(), head.end(), area.begin());
  // The tail is limited to what the head left, so the two never overlap. It ends flush with the
  // area: at size 0x2000, a count of 3 fills 0x1FD0 to 0x1FFF. A short input shortens the tail but
  // keeps that end.
  const std::size_t room = size - head.size();
  const std::vector<std::uint8_t> tail = input.Take(std::min<std::size_t>(16 * std::size_t{input.Byte()}, room));
  std::copy(tail.begin(), tail.end(), area.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return area;
}

const std::vector<std::uint8_t>& BuiltinDefaults() {
  static const std::vector<std::uint8_t> file = tool::BuiltinDefaultsFile();
  return file;
}

void WriteArea(host::Platform& machine, FuzzInput& input, std::size_t offset) {
  const std::vector<std::uint8_t> area = DecodeArea(input, machine.Config().area_size);
  // The copy has no bounds check: `offset` must leave a whole area before the end of the flash.
  std::copy(area.begin(), area.end(), machine.Flash().Bytes().begin() + static_cast<std::ptrdiff_t>(offset));
}

bool BootVariableDriver(host::Platform& machine, const host::MemoryUsage& before) {
  // Only a machine still at power-on gets the entry list; later calls reboot the same machine.
  const bool booted = machine.Phase() == host::PlatformPhase::PowerOn ? machine.Boot({VarStoreSmmEntry}).Succeeded()
                                                                      : machine.Reboot().Succeeded();
  // `before` is read through the reference after the boot, so a value filled in during the boot,
  // right before the entry, is the one compared.
  if (!booted && !(machine.Smram().Outstanding() == before)) Fail("a failed entry kept SMRAM");
  return booted;
}

void SmramLeakCheck::Expect(const char* what) const {
  if (!machine_.Smram().AllocatedSince(mark_).empty()) Fail(what);
}

void RunVariableRequests(host::Platform& machine, FuzzInput& input, unsigned requests) {
  // Each call starts again from the first names; those learned in an earlier run are not carried
  // over.
  Requests(machine, input).Run(requests);
}

}  // namespace fuzz
