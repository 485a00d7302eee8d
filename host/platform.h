// host::Platform: one object owns one machine on which the SMM drivers boot and run.
//
// It holds the configuration, the memory (ordinary memory with the communication-buffer
// region, and SMRAM with the arena the SMM pool and pages come from), the NOR flash part,
// and every service the drivers expect of the machine: the SMM services table, the SMM core's
// protocols, the UEFI system table with its boot and runtime services and configuration
// table (HOB list, DXE services), the firmware volumes, the flash protocol, the
// buffer-validation service, the status-code recorder, the board's ports and the boot-time
// NVRAM driver.
//
// Lifecycle: a new Platform is powered on with nothing published. Boot(entries) builds the
// HOBs, tables and protocols, lets the boot-time driver write "NvramMailBox", and then calls
// each driver entry in turn. SignalReadyToLock() and SignalEndOfBoot() move the machine
// through its phases. Reboot() keeps the flash bytes (the part itself, with its counters and
// fault rules; its power comes back and writes are disabled) and rebuilds everything else,
// then boots the same entries again.
//
// One machine at a time: every EFIAPI function the drivers call is a plain function that
// reaches the current Platform, the one constructed last and not yet destroyed. With none
// they answer EFI_NOT_READY. Tables handed to the drivers live inside the Platform, so a
// driver must not keep pointers from one Platform into the next.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/board_ports.h"
#include "host/boot_pool.h"
#include "host/boot_services.h"
#include "host/boot_time_driver.h"
#include "host/buffer_validation.h"
#include "host/dxe_services.h"
#include "host/firmware_volume.h"
#include "host/flash_protocol.h"
#include "host/hob_list.h"
#include "host/machine_memory.h"
#include "host/nor_flash.h"
#include "host/platform_config.h"
#include "host/protocol_database.h"
#include "host/runtime_variables.h"
#include "host/settings_provider.h"
#include "host/signature_service.h"
#include "host/smi_buffers.h"
#include "host/smi_dispatcher.h"
#include "host/smm_core_protocols.h"
#include "host/smm_services.h"
#include "host/smram_arena.h"
#include "host/status_code_recorder.h"
#include "platform/image_entry_point.h"

namespace host {

enum class PlatformPhase : std::uint8_t { PowerOn, Booted, ReadyToLock, EndOfBoot };

struct BootResult {
  std::vector<EFI_STATUS> statuses;  // one per entry, in the order called

  bool Succeeded() const;
};

struct SmiResult {
  EFI_STATUS status = EFI_SUCCESS;   // what SmiManage answered
  UINTN size = 0;                    // the buffer size as the handlers left it
  std::vector<std::uint8_t> buffer;  // the placed buffer after the SMI (empty for a raw pointer)
};

class Platform {
 public:
  explicit Platform(PlatformConfig config = {});
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform* Current();

  // Throws std::logic_error when the machine has booted already (Reboot() first).
  BootResult Boot(std::vector<EFI_IMAGE_ENTRY_POINT> entries);
  BootResult Reboot();
  // `change` may alter anything but the flash layout and the memory sizes (std::invalid_argument).
  BootResult Reboot(const std::function<void(PlatformConfig&)>& change);

  // Installs EFI_SMM_READY_TO_LOCK_PROTOCOL in SMM, so the drivers' notifications run, and
  // closes and locks SMRAM.
  void SignalReadyToLock();
  // Installs the SMM exit-boot-services protocol, then sends the end-of-boot request to the
  // variable driver's handler GUID as the runtime wrapper outside SMM does.
  SmiResult SignalEndOfBoot();

  // Installs the signature service in SMM now (a machine configured without it gets it late,
  // after the driver entries); a second install adds nothing.
  void InstallSignatureService();

  SmiResult SendSmi(const EFI_GUID& handler, void* buffer, UINTN size);
  // Places `message` `offset` bytes into the region outside SMRAM and sends it with its size.
  SmiResult SendSmi(const EFI_GUID& handler, std::span<const std::uint8_t> message, std::size_t offset = 0);

  void* LocateSmmProtocol(const EFI_GUID& protocol) const;
  void* SmmConfigurationTable(const EFI_GUID& guid) const;
  // The runtime table drivers patched: what the SMM configuration table holds under
  // SMM_RUNTIME_TABLE_GUID now (null without one).
  EFI_RUNTIME_SERVICES* PatchedRuntimeTable() const;

  PlatformPhase Phase() const { return phase_; }
  const PlatformConfig& Config() const { return config_; }
  std::uint64_t MainArea() const { return config_.flash_base; }
  std::uint64_t BackupArea() const;  // 0 without one
  std::uint64_t SmramBase() const { return memory_->SmramBaseAddress(); }
  std::uint64_t SmramSize() const { return memory_->SmramSize(); }
  std::uint64_t Boots() const { return boots_; }

  NorFlash& Flash() { return *flash_; }
  // Writes the flash bytes to the configured flash file; false without one or on failure.
  bool SaveFlash();

  // The parts of the machine. Hobs() and BootDriver() exist from Boot() on (std::logic_error
  // before).
  SmramArena& Smram();
  BootPool& BootMemory();
  SmiBuffers& SmiBufferArea();
  ProtocolDatabase& SmmProtocols();
  ProtocolDatabase& BootProtocols();
  SmiDispatcher& Smi();
  SmmServices& SmmServicesTable();
  EFI_SMM_SYSTEM_TABLE2* Smst();
  EFI_SYSTEM_TABLE* SystemTable();
  ConfigurationTable& SystemConfiguration();
  RuntimeVariables& Variables();
  DxeServices& Dxe();
  HobList& Hobs();
  SmmCoreProtocols& SmmCore();
  BufferValidation& Validation();
  FlashProtocol& FlashAccess();
  StatusCodeRecorder& StatusCodes();
  SignatureService& Signatures();
  // The Super I/O chip and delay port; BoardPorts::Table() is the port table drivers call.
  BoardPorts& BoardPortModel();
  // The settings provider of this boot, whether its table is installed or not. Each boot
  // starts it over from the configuration, with the configured values and no calls.
  SettingsProvider& Settings();
  // Installs the provider's table in the SMM configuration table now, also after the driver
  // entries; with `config`, the provider answers that from here on (this boot only).
  void InstallSettingsProvider(std::optional<SettingsProviderConfig> config = std::nullopt);
  BootTimeDriver& BootDriver();
  std::vector<FirmwareVolume*> Volumes();
  FirmwareVolume* VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol);
  EFI_HANDLE ImageHandle(std::size_t entry) const;

 private:
  struct Machine;

  void PowerOn();
  void Publish();
  void CheckSameGeometry(const PlatformConfig& next) const;

  PlatformConfig config_;
  std::unique_ptr<MachineMemory> memory_;
  std::unique_ptr<NorFlash> flash_;
  std::unique_ptr<Machine> machine_;
  std::vector<EFI_IMAGE_ENTRY_POINT> entries_;
  PlatformPhase phase_ = PlatformPhase::PowerOn;
  std::uint64_t boots_ = 0;
};

// Runs `call` on the current platform: how every EFIAPI function of the host reaches the
// machine. EFI_NOT_READY when there is none.
template <typename Call>
EFI_STATUS PlatformRoute(const Call& call) {
  Platform* platform = Platform::Current();
  return platform == nullptr ? EFI_NOT_READY : call(*platform);
}

}  // namespace host
