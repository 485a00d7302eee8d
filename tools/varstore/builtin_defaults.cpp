#include "tools/varstore/builtin_defaults.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/guids.h"
#include "platform/variable_attributes.h"
#include "setupmap/generated/cpu_setup.h"
#include "setupmap/generated/me_setup.h"
#include "setupmap/generated/pch_setup.h"
#include "setupmap/generated/sa_setup.h"
#include "setupmap/generated/setup_data.h"
#include "tools/varstore/store_image_writer.h"

namespace tool {
namespace {

constexpr std::uint32_t NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr std::uint32_t NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint8_t SETUP_REVISION = 1;

template <typename Struct>
std::vector<std::uint8_t> BytesOf(const Struct& value) {
  std::vector<std::uint8_t> bytes(sizeof(Struct));
  std::memcpy(bytes.data(), &value, sizeof(Struct));
  return bytes;
}

std::vector<std::uint8_t> Ascii(const char* text, bool terminated) {
  std::vector<std::uint8_t> bytes(text, text + std::strlen(text));
  if (terminated) bytes.push_back(0);
  return bytes;
}

// An EFI_LOAD_OPTION: active, a description, and a device path that is only its end node.
std::vector<std::uint8_t> ShellBootOption() {
  constexpr std::uint32_t LOAD_OPTION_ACTIVE = 0x00000001;
  const std::uint8_t endOfPath[] = {0x7F, 0xFF, 0x04, 0x00};
  std::vector<std::uint8_t> option = {LOAD_OPTION_ACTIVE, 0, 0, 0, sizeof endOfPath, 0};
  for (char16_t unit : std::u16string(u"Built-in Shell")) {
    option.push_back(static_cast<std::uint8_t>(unit));
    option.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  option.insert(option.end(), {0, 0});
  option.insert(option.end(), std::begin(endOfPath), std::end(endOfPath));
  return option;
}

std::vector<std::uint8_t> SetupDefaults() {
  SetupData setup{};
  setup.Numlock = 1;
  setup.QuietBoot = 1;
  setup.BootTimeout = 5;
  return BytesOf(setup);
}

template <typename Struct>
std::vector<std::uint8_t> RevisionedDefaults(UINT8 Struct::*revision) {
  Struct value{};
  value.*revision = SETUP_REVISION;
  return BytesOf(value);
}

void AddOrThrow(StoreImageWriter& writer, const std::u16string& name, const EFI_GUID& guid, std::uint32_t attributes,
                const std::vector<std::uint8_t>& data) {
  std::string error;
  if (!writer.Add(name, guid, attributes, data, &error)) throw std::logic_error(error);
}

}  // namespace

std::vector<std::uint8_t> BuiltinDefaultsFile() {
  StoreImageWriter defaults;
  AddOrThrow(defaults, u"Timeout", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, {5, 0});
  AddOrThrow(defaults, u"Lang", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Ascii("eng", false));
  AddOrThrow(defaults, u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Ascii("en-US", true));
  AddOrThrow(defaults, u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, {0, 0});
  AddOrThrow(defaults, u"Boot0000", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, ShellBootOption());
  AddOrThrow(defaults, u"Setup", SETUP_VARIABLE_GUID, NV_BS_RT, SetupDefaults());
  AddOrThrow(defaults, u"CpuSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&CpuSetup::CpuSetupRevision));
  AddOrThrow(defaults, u"MeSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&MeSetup::MeSetupRevision));
  AddOrThrow(defaults, u"SaSetup", SA_SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&SaSetup::SaSetupRevision));
  AddOrThrow(defaults, u"PchSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&PchSetup::PchSetupRevision));

  StoreImageWriter file;
  AddOrThrow(file, u"StdDefaults", NVRAM_DEFAULTS_GUID, NV_BS, defaults.Image());
  return file.Image();
}

}  // namespace tool
