/*
 * Assembles a fixed list of default variables, each with its name, GUID, attributes and raw data
 * bytes, and has BuildDefaultsFile pack them into a store image. The small helpers produce the
 * data: text, a boot option, or a setup structure copied byte for byte. All the variables share
 * the same non-volatile, boot-service and runtime attributes.
 */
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
#include "tools/varstore/defaults_file.h"

namespace tool {
namespace {

constexpr std::uint32_t NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint8_t SETUP_REVISION = 1;

// Copies the object representation, padding included, so Struct must be trivially copyable and the
// size always equals sizeof(Struct).
template <typename Struct>
std::vector<std::uint8_t> BytesOf(const Struct& value) {
  std::vector<std::uint8_t> bytes(sizeof(Struct));
  std::memcpy(bytes.data(), &value, sizeof(Struct));
  return bytes;
}

// The terminator is the caller's choice: "eng" without it gives 3 bytes, "en-US" with it gives 6.
std::vector<std::uint8_t> Ascii(const char* text, bool terminated) {
  std::vector<std::uint8_t> bytes(text, text + std::strlen(text));
  if (terminated) bytes.push_back(0);
  return bytes;
}

// An EFI_LOAD_OPTION: active, a description, and a device path that is only its end node.
std::vector<std::uint8_t> ShellBootOption() {
  constexpr std::uint32_t LOAD_OPTION_ACTIVE = 0x00000001;
  const std::uint8_t endOfPath[] = {0x7F, 0xFF, 0x04, 0x00};
  // Four attribute bytes, then the path length as a 16-bit little-endian value, here 4. With 14
  // characters the option takes 6 + 28 + 2 + 4 = 40 bytes.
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
  // Value-initialised, so every field not set below is zero.
  SetupData setup{};
  setup.Numlock = 1;
  setup.QuietBoot = 1;
  setup.BootTimeout = 5;
  return BytesOf(setup);
}

// The member pointer picks the revision field, whose name differs in each structure; the other
// fields stay zero.
template <typename Struct>
std::vector<std::uint8_t> RevisionedDefaults(UINT8 Struct::*revision) {
  Struct value{};
  value.*revision = SETUP_REVISION;
  return BytesOf(value);
}

}  // namespace

std::vector<std::uint8_t> BuiltinDefaultsFile() {
  DefaultsDefinition spec;
  // Numbers are little-endian: Timeout {5, 0} is 5, the same as BootTimeout in Setup, and
  // BootOrder {0, 0} is a single entry, 0x0000, which refers to Boot0000. Renumbering the boot
  // option means changing both.
  spec.standard = {
      {u"Timeout", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, {5, 0}},
      {u"Lang", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Ascii("eng", false)},
      {u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Ascii("en-US", true)},
      {u"BootOrder", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, {0, 0}},
      {u"Boot0000", EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, ShellBootOption()},
      {u"Setup", SETUP_VARIABLE_GUID, NV_BS_RT, SetupDefaults()},
      {u"CpuSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&CpuSetup::CpuSetupRevision)},
      {u"MeSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&MeSetup::MeSetupRevision)},
      {u"SaSetup", SA_SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&SaSetup::SaSetupRevision)},
      {u"PchSetup", SETUP_VARIABLE_GUID, NV_BS_RT, RevisionedDefaults(&PchSetup::PchSetupRevision)},
  };
  std::string error;
  auto file = BuildDefaultsFile(spec, &error);
  // The input is constant, so a failure here is a programming error and not something the user can
  // correct.
  if (!file) throw std::logic_error("the built-in defaults do not fit: " + error);
  return *file;
}

}  // namespace tool
