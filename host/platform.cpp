/*
 * Models a machine that boots SMM drivers and sends them SMIs. Platform keeps the configuration,
 * memory and flash for its whole life, while the nested Machine holds what each power-on builds
 * anew. The constructor powers on; Boot then publishes the tables and protocols and calls the
 * driver entries, and Reboot builds a new Machine and runs the same entries again. SendSmi, the
 * protocol lookups and the accessors work on the current Machine, so pointers and references into
 * it end at the next reboot.
 */
#include "host/platform.h"

#include <filesystem>
#include <stdexcept>

#include "host/table_header.h"
#include "platform/dxe_services.h"
#include "platform/firmware_volume2.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "platform/nvram_store_hob.h"
#include "platform/smm_access2.h"
#include "platform/smm_base2.h"
#include "platform/status_code.h"
#include "varstore/store/store_area.h"

namespace host {
namespace {

// The platform constructed last, shared by the whole process and set without locking.
Platform* gCurrentPlatform = nullptr;

// Handles of each kind and boot get numbers of their own, so none is ever mistaken for another.
constexpr std::uint64_t SMM_HANDLE_BASE = 0x5300000000000000ULL;
constexpr std::uint64_t BOOT_HANDLE_BASE = 0xB000000000000000ULL;
constexpr std::uint64_t DISPATCH_HANDLE_BASE = 0xD000000000000000ULL;
// Leaves 2^24 numbers between one boot's base and the next: for boot 2 the SMM handles start from
// 0x5300000002000000. A handle kept from an earlier boot thus does not match a new one.
constexpr unsigned BOOT_HANDLE_SHIFT = 24;

// The backup area is as large as the live one and follows it. The cast comes first so that the
// doubling is done in 64 bits.
std::uint64_t FlashPartSize(const PlatformConfig& config) {
  return static_cast<std::uint64_t>(config.area_size) * (config.backup_area ? 2 : 1);
}

// Uses the configured file if it exists; a missing file is no error and gives a new part of the
// right size. An unreadable file or one of the wrong size throws out of Platform's constructor,
// before the platform becomes the current one.
std::unique_ptr<NorFlash> MakeFlash(const PlatformConfig& config) {
  const std::uint64_t size = FlashPartSize(config);
  if (config.flash_file && std::filesystem::exists(*config.flash_file)) {
    std::optional<NorFlash> loaded = NorFlash::FromFile(*config.flash_file, config.flash_base);
    if (!loaded) {
      throw std::runtime_error("cannot read flash file " + config.flash_file->string());
    }
    // The size must match exactly: an area of 0x20000 with a backup needs 262144 bytes, so a file
    // of 131072 saved without a backup is refused.
    if (loaded->Size() != size) {
      throw std::invalid_argument("flash file " + config.flash_file->string() + " holds " +
                                  std::to_string(loaded->Size()) + " bytes, the layout needs " +
                                  std::to_string(size));
    }
    return std::make_unique<NorFlash>(std::move(*loaded));
  }
  return std::make_unique<NorFlash>(config.flash_base, size);
}

// No value means that no store HOB is wanted. Fields given in the configuration are passed on
// unchanged, even where they disagree with the flash layout. Otherwise they follow the layout: a
// base of 0xFFC00000 and an area of 0x20000 put the backup at 0xFFC20000, and 0 stands for no
// backup.
std::optional<StoreHobFields> StoreHobFor(const PlatformConfig& config) {
  if (!config.store_hob) {
    return std::nullopt;
  }
  if (config.store_hob_fields) {
    return config.store_hob_fields;
  }
  return StoreHobFields{config.flash_base, config.backup_area ? config.flash_base + config.area_size : 0,
                        config.area_size, config.startup_flags};
}

}  // namespace

// Everything a reboot rebuilds. Members are built in order and torn down in reverse.
struct Platform::Machine {
  // The initializers run in the order the members are declared, and some use earlier members:
  // system_configuration takes addresses inside system_table, and smm_core takes the table of
  // smm_services. Keep that order when adding or moving a member.
  Machine(const PlatformConfig& config, MachineMemory& memory, NorFlash& flash, std::uint64_t boot)
      : smram(memory.SmramArena(), memory.SmramArenaSize()),
        smi_buffers({memory.Outside(), memory.OutsideSize()}, {memory.SmramWindow(), memory.SmramWindowSize()}),
        smm_protocols(SMM_HANDLE_BASE + (boot << BOOT_HANDLE_SHIFT)),
        boot_protocols(BOOT_HANDLE_BASE + (boot << BOOT_HANDLE_SHIFT)),
        smi(DISPATCH_HANDLE_BASE + (boot << BOOT_HANDLE_SHIFT)),
        system_configuration(&system_table.NumberOfTableEntries, &system_table.ConfigurationTable),
        dxe({config.flash_region.value_or(MemorySpaceRegion{flash.Base(), flash.Size()})}),
        smm_core(config.drivers_in_smram, smm_services.Table(),
                 {EFI_SMRAM_DESCRIPTOR{memory.SmramBaseAddress(), memory.SmramBaseAddress(), memory.SmramSize(),
                                       SMRAM_REGION_CLOSED_CACHEABLE}}),
        validation({AddressRange{memory.SmramBaseAddress(), memory.SmramSize()}}),
        flash_protocol(flash),
        board_ports(config.cmos),
        settings(config.settings_provider.value_or(SettingsProviderConfig{})) {
    system_table.Hdr = TableHeader(EFI_SYSTEM_TABLE_SIGNATURE, UEFI_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE));
    system_table.FirmwareVendor = HOST_FIRMWARE_VENDOR;
    system_table.RuntimeServices = variables.Table();
    system_table.BootServices = boot_services.Table();
    // These volumes stay empty and precede the one that may hold the defaults file, so a search
    // has to get past volumes without it. The last volume is added even when no defaults file is
    // configured.
    for (unsigned i = 0; i < config.volumes_before_defaults; ++i) {
      volumes.push_back(std::make_unique<FirmwareVolume>());
    }
    volumes.push_back(std::make_unique<FirmwareVolume>());
    if (config.defaults_file) {
      volumes.back()->AddRawFile(NVRAM_DEFAULTS_FILE_GUID, *config.defaults_file);
    }
  }

  SmramArena smram;
  BootPool boot_pool;
  SmiBuffers smi_buffers;
  ProtocolDatabase smm_protocols;
  ProtocolDatabase boot_protocols;
  SmiDispatcher smi;
  SmmServices smm_services;
  RuntimeVariables variables;
  BootServices boot_services;
  // Passed to each driver entry by address, and its table count and pointer are handed to
  // system_configuration, so it must stay in place while the Machine lives.
  EFI_SYSTEM_TABLE system_table{};
  ConfigurationTable system_configuration;
  DxeServices dxe;
  std::vector<std::unique_ptr<FirmwareVolume>> volumes;
  SmmCoreProtocols smm_core;
  BufferValidation validation;
  FlashProtocol flash_protocol;
  StatusCodeRecorder status_codes;
  SignatureService signatures;
  // Lets InstallSignatureService be called again within a boot without a second install; a new
  // Machine starts with false.
  bool signatures_installed = false;
  BoardPorts board_ports;
  SettingsProvider settings;
  // Null until Publish builds it, as is boot_driver; Hobs() and BootDriver() throw until then.
  std::unique_ptr<HobList> hobs;
  std::unique_ptr<BootTimeDriver> boot_driver;
  // One handle for each entry started, in the order of the entries.
  std::vector<EFI_HANDLE> images;
};

// Anything but EFI_SUCCESS counts as failure, warnings included. A boot without entries succeeds.
bool BootResult::Succeeded() const {
  for (EFI_STATUS status : statuses) {
    if (status != EFI_SUCCESS) {
      return false;
    }
  }
  return true;
}

// memory_ and flash_ are built from config_, so config_ must be declared before them in the class.
// The platform becomes current before PowerOn, so Current() already answers while the Machine is
// built.
Platform::Platform(PlatformConfig config)
    : config_(std::move(config)),
      memory_(std::make_unique<MachineMemory>(config_.smi_buffer_region_size, config_.smram_window_size,
                                              config_.smram_arena_size)),
      flash_(MakeFlash(config_)) {
  gCurrentPlatform = this;
  PowerOn();
}

Platform::~Platform() {
  // The machine goes first, while the memory and flash it refers to still exist and Current()
  // still returns this platform.
  machine_.reset();
  // A platform constructed later may have taken the place; it must not be cleared then.
  if (gCurrentPlatform == this) {
    gCurrentPlatform = nullptr;
  }
}

Platform* Platform::Current() { return gCurrentPlatform; }

void Platform::PowerOn() {
  // The old machine is destroyed before the new one is built. A plain assignment would construct
  // the second while the first still lived on the same memory and flash.
  machine_.reset();
  machine_ = std::make_unique<Machine>(config_, *memory_, *flash_, boots_);
  phase_ = PlatformPhase::PowerOn;
}

// What the pre-SMM phases leave behind: the HOB list and the tables, the SMM core's and the
// platform's protocols, and the boot-time driver with its mailbox.
void Platform::Publish() {
  // Needs a fresh Machine and must finish before the first driver entry runs, since entries look
  // up what is installed here.
  Machine& m = *machine_;
  m.hobs = std::make_unique<HobList>(config_.extra_hobs, StoreHobFor(config_));
  m.system_configuration.Install(&EFI_HOB_LIST_GUID, m.hobs->Start());
  m.system_configuration.Install(&EFI_DXE_SERVICES_TABLE_GUID, m.dxe.Table());

  // Each install starts from a null handle, which asks for a new one. The firmware volumes need
  // this, as they share one protocol GUID.
  auto installBoot = [&](const EFI_GUID& guid, void* interface) {
    EFI_HANDLE handle = nullptr;
    m.boot_protocols.Install(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  };
  auto installSmm = [&](const EFI_GUID& guid, void* interface) {
    EFI_HANDLE handle = nullptr;
    m.smm_protocols.Install(&handle, &guid, EFI_NATIVE_INTERFACE, interface);
  };
  installBoot(EFI_SMM_BASE2_PROTOCOL_GUID, m.smm_core.Base2());
  installBoot(EFI_SMM_ACCESS2_PROTOCOL_GUID, m.smm_core.Access2());
  for (auto& volume : m.volumes) {
    installBoot(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume->Protocol());
  }
  if (config_.status_code) {
    installBoot(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, m.status_codes.RuntimeProtocol());
    // The SMM status code protocol depends on both switches; smm_status_code alone installs
    // nothing.
    if (config_.smm_status_code) {
      installSmm(EFI_SMM_STATUS_CODE_PROTOCOL_GUID, m.status_codes.SmmProtocol());
    }
  }
  if (config_.flash_protocol) {
    installSmm(NVRAM_FLASH_PROTOCOL_GUID, m.flash_protocol.Protocol());
  }
  if (config_.buffer_validation) {
    installSmm(NVRAM_BUFFER_VALIDATION_PROTOCOL_GUID, m.validation.Protocol());
  }
  if (config_.signature_service) {
    InstallSignatureService();
  }
  if (config_.smm_runtime_table) {
    m.smm_services.Configuration().Install(&SMM_RUNTIME_TABLE_GUID, m.smm_services.RuntimeTableToPatch(),
                                           sizeof(EFI_RUNTIME_SERVICES));
  }
  if (config_.settings_provider) {
    InstallSettingsProvider();
  }

  // Without a store HOB the boot-time driver is given the default live size, whatever area_size
  // says.
  const std::size_t liveSize = config_.store_hob ? config_.area_size : NVRAM_DEFAULT_LIVE_SIZE;
  // A view of the live area only; a backup, if there is one, starts right after it.
  std::span<const std::uint8_t> mainArea = flash_->Bytes().subspan(0, config_.area_size);
  // The area header this system writes: the volume header without extension and the file header.
  const std::uint32_t liveHeader =
      config_.store_hob ? static_cast<std::uint32_t>(STORE_AREA_FV_HEADER_LENGTH + STORE_AREA_FILE_HEADER_SIZE) : 0;
  m.boot_driver = std::make_unique<BootTimeDriver>(config_.boot_time_driver, liveSize, liveHeader, mainArea);
  // The mailbox is written through the same runtime services table that the system table carries,
  // before the hook and the entries run.
  m.boot_driver->WriteMailbox(*m.variables.Table());
}

// Runs the entries in order, each with an image handle of its own. A failing entry does not stop
// those after it; statuses[i] belongs to entries[i].
BootResult Platform::Boot(std::vector<EFI_IMAGE_ENTRY_POINT> entries) {
  if (phase_ != PlatformPhase::PowerOn) {
    throw std::logic_error("the machine has booted already; Reboot() starts the next boot");
  }
  entries_ = std::move(entries);
  // The present Machine took its handle ranges from the old count; the new count serves the next
  // power-on.
  ++boots_;
  Publish();
  // The hook comes after Publish and before the first entry, so it can still alter what the
  // drivers will find.
  if (config_.before_entries) {
    config_.before_entries(*this);
  }
  BootResult result;
  for (EFI_IMAGE_ENTRY_POINT entry : entries_) {
    EFI_HANDLE image = machine_->boot_protocols.NewHandle();
    // Recorded before the call, so ImageHandle already answers while the entry is running.
    machine_->images.push_back(image);
    result.statuses.push_back(entry(image, &machine_->system_table));
  }
  phase_ = PlatformPhase::Booted;
  return result;
}

// The memory and the flash are made once, in the constructor, and a reboot reuses them. A change
// to any of these fields would leave the configuration describing a layout that the kept objects
// do not have.
void Platform::CheckSameGeometry(const PlatformConfig& next) const {
  if (next.flash_base != config_.flash_base || next.area_size != config_.area_size ||
      next.backup_area != config_.backup_area || next.flash_file != config_.flash_file ||
      next.smi_buffer_region_size != config_.smi_buffer_region_size ||
      next.smram_window_size != config_.smram_window_size || next.smram_arena_size != config_.smram_arena_size) {
    throw std::invalid_argument("a reboot keeps the flash layout and the memory sizes");
  }
}

// An empty function stands for no change, so the configuration is kept.
BootResult Platform::Reboot() { return Reboot({}); }

BootResult Platform::Reboot(const std::function<void(PlatformConfig&)>& change) {
  if (change) {
    // The change is made on a copy, so if it throws or alters the geometry, the running machine
    // and its configuration stay as they were.
    PlatformConfig next = config_;
    change(next);
    CheckSameGeometry(next);
    config_ = std::move(next);
  }
  // The flash object outlives the machine, so its power is restored before drivers run against it
  // again.
  flash_->RestorePower();
  PowerOn();
  // The list is passed by value, so Boot stores a copy and does not move entries_ into itself.
  return Boot(entries_);
}

void Platform::SignalReadyToLock() {
  EFI_HANDLE handle = nullptr;
  // Installed first, so that whatever reacts to this protocol does so before SMRAM is closed. It
  // is only a signal and carries no interface.
  machine_->smm_protocols.Install(&handle, &EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr);
  SmmCoreProtocols& core = machine_->smm_core;
  // Close comes before Lock, so that the region is already closed when it is locked.
  core.Close(core.Access2());
  core.Lock(core.Access2());
  phase_ = PlatformPhase::ReadyToLock;
}

SmiResult Platform::SignalEndOfBoot() {
  EFI_HANDLE handle = nullptr;
  machine_->smm_protocols.Install(&handle, &SMM_EXIT_BOOT_SERVICES_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr);
  // Code outside SMM sends the variable driver's end-of-boot request when boot services end.
  std::uint8_t request[SMI_END_OF_BOOT_SIZE];
  // The request begins with its 64-bit command code, stored in little-endian order.
  StoreLe64(request, SMI_VAR_END_OF_BOOT);
  SmiResult result = SendSmi(NVRAM_SMM_COMM_GUID, request);
  // The phase advances whatever the handler answered; the caller must look at the returned status.
  phase_ = PlatformPhase::EndOfBoot;
  return result;
}

// Publish calls this when configured, and it can also be called later in a boot to add the
// service; repeated calls do nothing.
void Platform::InstallSignatureService() {
  Machine& m = *machine_;
  if (m.signatures_installed) {
    return;
  }
  EFI_HANDLE handle = nullptr;
  m.smm_protocols.Install(&handle, &SIGNATURE_VERIFIER_GUID, EFI_NATIVE_INTERFACE, m.signatures.Protocol());
  m.signatures_installed = true;
}

// Passes the caller's pointer on unchanged, so a message can be sent from any address. The size
// goes in as given and comes back as the dispatcher leaves it.
SmiResult Platform::SendSmi(const EFI_GUID& handler, void* buffer, UINTN size) {
  SmiResult result;
  result.size = size;
  result.status = machine_->smi.Manage(&handler, nullptr, buffer, &result.size);
  return result;
}

// Places the message in the SMI buffer area at `offset` and sends it from there. The contents are
// fetched only after the SMI returns, so result.buffer shows the handler's reply.
SmiResult Platform::SendSmi(const EFI_GUID& handler, std::span<const std::uint8_t> message, std::size_t offset) {
  std::uint8_t* placed = machine_->smi_buffers.Place(message, offset);
  SmiResult result = SendSmi(handler, placed, message.size());
  result.buffer = machine_->smi_buffers.Contents();
  return result;
}

void* Platform::LocateSmmProtocol(const EFI_GUID& protocol) const { return machine_->smm_protocols.Find(protocol); }

void* Platform::SmmConfigurationTable(const EFI_GUID& guid) const {
  return machine_->smm_services.Configuration().Find(guid);
}

// Looks the table up by GUID, as a driver would, so it shows what is installed rather than what
// the configuration asked for.
EFI_RUNTIME_SERVICES* Platform::PatchedRuntimeTable() const {
  return static_cast<EFI_RUNTIME_SERVICES*>(SmmConfigurationTable(SMM_RUNTIME_TABLE_GUID));
}

// 0 means no backup. The value follows the flash layout and takes no account of addresses set in
// store_hob_fields.
std::uint64_t Platform::BackupArea() const {
  return config_.backup_area ? config_.flash_base + config_.area_size : 0;
}

// False both when no flash file is configured and when saving fails.
bool Platform::SaveFlash() { return config_.flash_file && flash_->SaveTo(*config_.flash_file); }

// These references belong to the current Machine; fetch them again after a reboot.
SmramArena& Platform::Smram() { return machine_->smram; }
BootPool& Platform::BootMemory() { return machine_->boot_pool; }
SmiBuffers& Platform::SmiBufferArea() { return machine_->smi_buffers; }
ProtocolDatabase& Platform::SmmProtocols() { return machine_->smm_protocols; }
ProtocolDatabase& Platform::BootProtocols() { return machine_->boot_protocols; }
SmiDispatcher& Platform::Smi() { return machine_->smi; }
SmmServices& Platform::SmmServicesTable() { return machine_->smm_services; }
EFI_SMM_SYSTEM_TABLE2* Platform::Smst() { return machine_->smm_services.Table(); }
EFI_SYSTEM_TABLE* Platform::SystemTable() { return &machine_->system_table; }
ConfigurationTable& Platform::SystemConfiguration() { return machine_->system_configuration; }
RuntimeVariables& Platform::Variables() { return machine_->variables; }
DxeServices& Platform::Dxe() { return machine_->dxe; }
SmmCoreProtocols& Platform::SmmCore() { return machine_->smm_core; }
BufferValidation& Platform::Validation() { return machine_->validation; }
FlashProtocol& Platform::FlashAccess() { return machine_->flash_protocol; }
StatusCodeRecorder& Platform::StatusCodes() { return machine_->status_codes; }
SignatureService& Platform::Signatures() { return machine_->signatures; }
BoardPorts& Platform::BoardPortModel() { return machine_->board_ports; }
SettingsProvider& Platform::Settings() { return machine_->settings; }

// With a configuration, the provider is set up anew before its table is installed. Without one it
// keeps its settings, which is how Publish calls it after the Machine's constructor has applied
// the platform's configuration.
void Platform::InstallSettingsProvider(std::optional<SettingsProviderConfig> config) {
  if (config) {
    machine_->settings.Configure(std::move(*config));
  }
  machine_->smm_services.Configuration().Install(
      &SETTINGS_PROVIDER_GUID, const_cast<SETTINGS_PROVIDER*>(SettingsProvider::Table()), sizeof(SETTINGS_PROVIDER));
}

HobList& Platform::Hobs() {
  if (!machine_->hobs) {
    throw std::logic_error("the HOB list is built by Boot()");
  }
  return *machine_->hobs;
}

BootTimeDriver& Platform::BootDriver() {
  if (!machine_->boot_driver) {
    throw std::logic_error("the boot-time driver runs in Boot()");
  }
  return *machine_->boot_driver;
}

// The pointers own nothing and follow the order of installation: the empty volumes first, the one
// for the defaults file last.
std::vector<FirmwareVolume*> Platform::Volumes() {
  std::vector<FirmwareVolume*> all;
  for (auto& volume : machine_->volumes) {
    all.push_back(volume.get());
  }
  return all;
}

// Matches by the address of the protocol, so a pointer kept from before a reboot should not be
// passed in. Null means that no volume of this machine has it.
FirmwareVolume* Platform::VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol) {
  for (auto& volume : machine_->volumes) {
    if (volume->Protocol() == protocol) {
      return volume.get();
    }
  }
  return nullptr;
}

// `entry` is an index into the list given to Boot; an entry not yet started, or an index past the
// end, gives null.
EFI_HANDLE Platform::ImageHandle(std::size_t entry) const {
  return entry < machine_->images.size() ? machine_->images[entry] : nullptr;
}

}  // namespace host
