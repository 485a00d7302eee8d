// The two protocols through which the SMM core shows itself to drivers during boot, both
// installed in the boot-services handle database: EFI_SMM_BASE2_PROTOCOL (whether the caller
// runs in SMRAM, and where the SMM services table is) and EFI_SMM_ACCESS2_PROTOCOL (the SMRAM
// map, which is the platform's whole SMRAM: the window and the arena).
//
// The host's drivers always run as loaded into SMRAM unless the platform is told otherwise;
// outside SMRAM GetSmstLocation answers EFI_UNSUPPORTED, as the core does for a driver that
// is not in SMM.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/efi_status.h"
#include "platform/smm_access2.h"
#include "platform/smm_base2.h"

namespace host {

inline constexpr std::uint64_t SMRAM_REGION_CLOSED_CACHEABLE = 0x02 | 0x08;

class SmmCoreProtocols {
 public:
  SmmCoreProtocols(bool inSmram, EFI_SMM_SYSTEM_TABLE2* smst, std::vector<EFI_SMRAM_DESCRIPTOR> smram);
  SmmCoreProtocols(const SmmCoreProtocols&) = delete;
  SmmCoreProtocols& operator=(const SmmCoreProtocols&) = delete;

  EFI_SMM_BASE2_PROTOCOL* Base2() { return &base2_; }
  EFI_SMM_ACCESS2_PROTOCOL* Access2() { return &access2_; }

  EFI_STATUS InSmm(const EFI_SMM_BASE2_PROTOCOL* self, BOOLEAN* inSmram);
  EFI_STATUS GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* self, EFI_SMM_SYSTEM_TABLE2** smst);
  EFI_STATUS GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* self, UINTN* size, EFI_SMRAM_DESCRIPTOR* map);
  EFI_STATUS Open(EFI_SMM_ACCESS2_PROTOCOL* self);
  EFI_STATUS Close(EFI_SMM_ACCESS2_PROTOCOL* self);
  EFI_STATUS Lock(EFI_SMM_ACCESS2_PROTOCOL* self);

  const std::vector<EFI_SMRAM_DESCRIPTOR>& SmramMap() const { return smram_; }
  std::uint64_t InSmmCalls() const { return in_smm_calls_; }
  std::uint64_t GetSmstCalls() const { return get_smst_calls_; }
  std::uint64_t GetCapabilitiesCalls() const { return get_capabilities_calls_; }

 private:
  bool in_smram_;
  EFI_SMM_SYSTEM_TABLE2* smst_;
  std::vector<EFI_SMRAM_DESCRIPTOR> smram_;
  EFI_SMM_BASE2_PROTOCOL base2_{};
  EFI_SMM_ACCESS2_PROTOCOL access2_{};
  std::uint64_t in_smm_calls_ = 0;
  std::uint64_t get_smst_calls_ = 0;
  std::uint64_t get_capabilities_calls_ = 0;
};

}  // namespace host
