/*
 * Implements two firmware protocol tables whose function pointers lead back to one C++ object. A
 * plain function pointer carries no object, so each route function obtains the SmmCoreProtocols
 * through PlatformRoute and calls the corresponding member. The members accept only the table this
 * object owns as their self pointer. Open, Close and Lock share the two state flags in access2_
 * and mirror each change into the descriptors that GetCapabilities copies out.
 */
#include "host/smm_core_protocols.h"

#include <algorithm>

#include "host/platform.h"

namespace host {
namespace {

constexpr std::uint64_t SMRAM_OPEN = 0x01;
constexpr std::uint64_t SMRAM_CLOSED = 0x02;
constexpr std::uint64_t SMRAM_LOCKED = 0x04;

template <typename Call>
EFI_STATUS RouteCore(const Call& call) {
  return PlatformRoute([&](Platform& p) { return call(p.SmmCore()); });
}

EFI_STATUS EFIAPI InSmmRoute(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.InSmm(This, InSmram); });
}

EFI_STATUS EFIAPI GetSmstLocationRoute(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.GetSmstLocation(This, Smst); });
}

EFI_STATUS EFIAPI OpenRoute(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.Open(This); });
}

EFI_STATUS EFIAPI CloseRoute(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.Close(This); });
}

EFI_STATUS EFIAPI LockRoute(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.Lock(This); });
}

EFI_STATUS EFIAPI GetCapabilitiesRoute(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                       EFI_SMRAM_DESCRIPTOR* SmramMap) {
  return RouteCore([&](SmmCoreProtocols& core) { return core.GetCapabilities(This, SmramMapSize, SmramMap); });
}

}  // namespace

SmmCoreProtocols::SmmCoreProtocols(bool inSmram, EFI_SMM_SYSTEM_TABLE2* smst, std::vector<EFI_SMRAM_DESCRIPTOR> smram)
    : in_smram_(inSmram), smst_(smst), smram_(std::move(smram)) {
  base2_.InSmm = &InSmmRoute;
  base2_.GetSmstLocation = &GetSmstLocationRoute;
  access2_.Open = &OpenRoute;
  access2_.Close = &CloseRoute;
  access2_.Lock = &LockRoute;
  access2_.GetCapabilities = &GetCapabilitiesRoute;
  // Both flags start FALSE whatever the descriptors say, so the map passed in should already read
  // as closed and unlocked for the two to agree.
  access2_.LockState = FALSE;
  access2_.OpenState = FALSE;
}

EFI_STATUS SmmCoreProtocols::InSmm(const EFI_SMM_BASE2_PROTOCOL* self, BOOLEAN* inSmram) {
  // Counted before the argument checks, so rejected calls count as well.
  ++in_smm_calls_;
  if (self != &base2_ || inSmram == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *inSmram = in_smram_ ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS SmmCoreProtocols::GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* self, EFI_SMM_SYSTEM_TABLE2** smst) {
  ++get_smst_calls_;
  if (self != &base2_ || smst == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested after the arguments: a bad pointer is reported as such even outside SMRAM, and *smst is
  // left unwritten on both failures.
  if (!in_smram_) {
    return EFI_UNSUPPORTED;
  }
  *smst = smst_;
  return EFI_SUCCESS;
}

EFI_STATUS SmmCoreProtocols::GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* self, UINTN* size,
                                             EFI_SMRAM_DESCRIPTOR* map) {
  ++get_capabilities_calls_;
  if (self != &access2_ || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN needed = smram_.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  // Must be taken before *size is overwritten, or each call would seem to have room. The needed
  // length is reported either way, so a caller can ask with 0 first: two descriptors of 32 bytes
  // answer 64 and EFI_BUFFER_TOO_SMALL.
  const bool room = *size >= needed;
  *size = needed;
  if (!room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only once the size suffices, which leaves a null map valid for the length query.
  if (map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(smram_.begin(), smram_.end(), map);
  return EFI_SUCCESS;
}

// SMRAM that is locked stays closed until the next reset; the region states follow.
EFI_STATUS SmmCoreProtocols::Open(EFI_SMM_ACCESS2_PROTOCOL* self) {
  if (self != &access2_) {
    return EFI_INVALID_PARAMETER;
  }
  if (access2_.LockState) {
    return EFI_DEVICE_ERROR;
  }
  access2_.OpenState = TRUE;
  for (EFI_SMRAM_DESCRIPTOR& range : smram_) {
    // Swaps the closed bit for the open bit and keeps the others: 0x0A becomes 0x09.
    range.RegionState = (range.RegionState & ~SMRAM_CLOSED) | SMRAM_OPEN;
  }
  return EFI_SUCCESS;
}

// Needs no lock check: Lock refuses while open and Open refuses once locked, so closing locked
// SMRAM changes nothing.
EFI_STATUS SmmCoreProtocols::Close(EFI_SMM_ACCESS2_PROTOCOL* self) {
  if (self != &access2_) {
    return EFI_INVALID_PARAMETER;
  }
  access2_.OpenState = FALSE;
  for (EFI_SMRAM_DESCRIPTOR& range : smram_) {
    range.RegionState = (range.RegionState & ~SMRAM_OPEN) | SMRAM_CLOSED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmmCoreProtocols::Lock(EFI_SMM_ACCESS2_PROTOCOL* self) {
  if (self != &access2_) {
    return EFI_INVALID_PARAMETER;
  }
  // Close has to come first; otherwise the map would read as open and locked at once, a state Open
  // also refuses to create.
  if (access2_.OpenState) {
    return EFI_DEVICE_ERROR;
  }
  access2_.LockState = TRUE;
  for (EFI_SMRAM_DESCRIPTOR& range : smram_) {
    range.RegionState |= SMRAM_LOCKED;
  }
  return EFI_SUCCESS;
}

}  // namespace host
