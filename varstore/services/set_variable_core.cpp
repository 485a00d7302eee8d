#include "varstore/services/set_variable_core.h"

#include "platform/memory.h"
#include "platform/smm_system_table.h"
#include "platform/variable_attributes.h"
#include "varstore/auth/verify_authenticated_write.h"
#include "varstore/services/defaults_replacement.h"
#include "varstore/services/runtime_access.h"
#include "varstore/services/services_context.h"
#include "varstore/services/validate_set_request.h"
#include "varstore/services/variable_lock.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/store/name_cache.h"
#include "varstore/store/name_units.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/commit_store_image.h"
#include "varstore/update/compact_store.h"
#include "varstore/update/keep_rules.h"
#include "varstore/update/preserve_boot_options.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/resync_store.h"
#include "varstore/update/scratch_pool.h"
#include "varstore/update/variable_tables.h"

namespace {

inline constexpr UINTN CORE_MAX_DATA_SIZE = 0xFFFF;
inline constexpr UINT32 CORE_AUTH_ATTRIBUTES =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINTN CORE_LOOKUP_PASSES = 2;
inline constexpr UINTN CORE_COMPACTION_ATTEMPTS = 2;
// An ordinary variable that grows by this much, to at least CORE_LARGE_SIZE, gets no second
// compaction: every other ordinary variable would be dropped to make room for it.
inline constexpr UINT64 CORE_LARGE_GROWTH = 512;
inline constexpr UINT64 CORE_LARGE_SIZE = 1024;

// What one call has found out about the variable and its store.
struct CoreCall {
  const ServicesContext* Context = nullptr;
  const CHAR16* Name = nullptr;
  const EFI_GUID* Guid = nullptr;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  const void* Data = nullptr;

  NvramVariableHit Visible;   // the copy a read sees
  NvramVariableHit Writable;  // L: the copy in a writable store, or empty
  NvramVariableHit Default;   // D: the copy in a default store, only while L is empty
  NvramStore* Target = nullptr;
  const UINT8* Existing = nullptr;  // the current value, null when there is none
  UINTN ExistingSize = 0;
  NvarAuthInfo Auth = {};
  bool TailIntact = false;
  UINTN NewSize = 0;
  bool IsDefaults = false;
};

// A write step either ends the call with Status, or sends it to the compaction; Status is
// then the error that sent it there, or EFI_SUCCESS when only the damaged tail did.
struct CoreOutcome {
  EFI_STATUS Status;
  bool Compact;
};

bool CoreHas(UINT32 attributes, UINT32 bit) { return (attributes & bit) != 0; }

NvramStore* CoreStoreSelectedBy(const NvramStoreTable& table, UINT32 attributes) {
  return CoreHas(attributes, EFI_VARIABLE_NON_VOLATILE) ? table.Live : table.Volatile;
}

// The store's index in the table, found by address so no pointer outside the table is
// ever formed; the table size when the store is not in it.
UINT32 CoreStoreIndex(const NvramStoreTable& table, const NvramStore* store) {
  for (UINT32 i = 0; i < table.StoreCount && i < NVRAM_STORE_TABLE_SIZE; ++i) {
    if (&table.Stores[i] == store) return i;
  }
  return NVRAM_STORE_TABLE_SIZE;
}

// The current value and authentication state of the copy a write starts from. A value whose
// data cannot be located counts as no value.
void CoreTakeExisting(CoreCall& call, const NvramVariableHit& hit) {
  UINTN nameLength = 0;
  if (NvarMeasureName(hit.Head, hit.Store, &nameLength)) {
    const UINT8* from = hit.Last != nullptr ? hit.Last : hit.Head;
    call.Existing = NvarGetData(from, nameLength, hit.Store, &call.ExistingSize);
  }
  if (call.Existing == nullptr) call.ExistingSize = 0;
  if (EfiError(NvarGetAuthInfo(hit.Head, hit.Store, &call.Auth))) call.Auth = NvarAuthInfo{};
}

// One pass of the lookup: which copy the write changes, and in which store. A variable never
// moves between the volatile and the non-volatile store, and one that has a default is
// non-volatile for good.
EFI_STATUS CoreLookUp(CoreCall& call) {
  call.Target = nullptr;
  call.Default = NvramVariableHit{};
  call.Existing = nullptr;
  call.ExistingSize = 0;
  call.Auth = NvarAuthInfo{};
  const UpdateContext& update = *call.Context->Update;
  NvramFindVariable(update.Stores, update.Cache, call.Name, call.Guid, nullptr, &call.Visible, &call.Writable);
  const bool bootAccess = CoreHas(call.Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  if (call.Writable.Store != nullptr) {
    if (VariableRuntimeOnlyView(*call.Context->Flags) &&
        (call.Writable.Head[NVAR_OFFSET_FLAGS] & NVAR_REC_RUNTIME) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (bootAccess && call.Writable.Store != CoreStoreSelectedBy(*update.Stores, call.Attributes))
      return EFI_INVALID_PARAMETER;
    CoreTakeExisting(call, call.Writable);
    call.Target = call.Writable.Store;
  } else {
    if (call.Visible.Store != nullptr) {
      if (bootAccess && !CoreHas(call.Attributes, EFI_VARIABLE_NON_VOLATILE)) return EFI_INVALID_PARAMETER;
      call.Default = call.Visible;
      CoreTakeExisting(call, call.Default);
    }
    call.Target = CoreStoreSelectedBy(*update.Stores, call.Attributes);
  }
  return call.Target != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Flash may have changed under the image (an outside re-flash, a failed rewrite). After a
// rebuild every pointer of the first pass is stale, so the lookup runs again; a store that
// is rebuilt twice in a row cannot be trusted with the write.
EFI_STATUS CoreFindTarget(CoreCall& call) {
  for (UINTN pass = 0; pass < CORE_LOOKUP_PASSES; ++pass) {
    const EFI_STATUS found = CoreLookUp(call);
    if (EfiError(found)) return found;
    const EFI_STATUS resync = ResyncStore(call.Context->Update, call.Target);
    if (EfiError(resync)) return resync;
    if (resync == RESYNC_STORE_MATCHES) return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

// The name with its NUL must fit the store's image; the scan never reads further than that.
bool CoreNameFits(const CHAR16* name, const NvramStore& target) {
  const UINTN limit = target.ImageSize / sizeof(CHAR16);
  return NameLengthBounded(name, limit) < limit;
}

// The bytes that are verified must be the bytes that are written, and a caller's buffer is
// never edited: an authenticated write is verified on a copy in SMM pool, which the
// verification may shorten in place (an append cleared of signatures already held) and the
// write then reads. A new defaults image is checked variable by variable and then written
// from such a copy too, since the caller's buffer may lie where another agent can change it
// between the two. It is freed on every path out of the call.
class CoreDataCopy {
 public:
  explicit CoreDataCopy(const EFI_SMM_SYSTEM_TABLE2* smst) : smst_(smst) {}
  ~CoreDataCopy() {
    if (bytes_ != nullptr) smst_->SmmFreePool(bytes_);
  }
  CoreDataCopy(const CoreDataCopy&) = delete;
  CoreDataCopy& operator=(const CoreDataCopy&) = delete;

  EFI_STATUS Take(const void* data, UINTN size) {
    if (smst_ == nullptr || smst_->SmmAllocatePool == nullptr) return EFI_OUT_OF_RESOURCES;
    void* buffer = nullptr;
    if (EfiError(smst_->SmmAllocatePool(EfiRuntimeServicesData, size, &buffer)) || buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    bytes_ = static_cast<UINT8*>(buffer);
    MemCopy(bytes_, data, size);
    return EFI_SUCCESS;
  }
  UINT8* Bytes() const { return bytes_; }

 private:
  const EFI_SMM_SYSTEM_TABLE2* smst_;
  UINT8* bytes_ = nullptr;
};

// A write that asks for authentication, or touches a variable stored authenticated, is
// verified before anything is written; on success Data and DataSize describe the payload
// behind the descriptor and the call's NvarAuthInfo what the new record carries.
EFI_STATUS CoreVerifyAuthenticatedWrite(CoreCall& call, CoreDataCopy& copy) {
  const bool authenticated =
      (call.Attributes & CORE_AUTH_ATTRIBUTES) != 0 || (call.Auth.Attributes & CORE_AUTH_ATTRIBUTES) != 0;
  if (!authenticated) return EFI_SUCCESS;
  const ServicesContext& context = *call.Context;
  AuthState& auth = *context.Auth;
  // Without the service, or for a count-based request, the verification refuses before it
  // reads a byte of the data, so the caller's bytes are handed over uncopied and unedited.
  const bool verifiable =
      auth.Verifier != nullptr && (call.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) == 0;
  AuthWriteRequest request = {
      call.Name,     call.Guid,     call.Attributes,   static_cast<UINT8*>(const_cast<void*>(call.Data)),
      call.DataSize, call.Existing, call.ExistingSize, &call.Auth};
  if (verifiable && call.Data != nullptr && call.DataSize != 0) {
    const EFI_STATUS taken = copy.Take(call.Data, call.DataSize);
    if (EfiError(taken)) return taken;
    request.Data = copy.Bytes();
  }
  const AuthEnvironment env = {auth.Verifier,  context.Update->Stores, context.Update->Cache,
                               *context.Arena, &auth.Digests,          auth.ModeTests};
  const EFI_STATUS status = VerifyAuthenticatedWrite(env, &request);
  if (status == EFI_SUCCESS) {
    call.Data = request.Data;
    call.DataSize = request.DataSize;
  }
  return status;
}

bool CoreIsDelete(const CoreCall& call) {
  return (!CoreHas(call.Attributes, EFI_VARIABLE_APPEND_WRITE) && call.NewSize == 0) ||
         !CoreHas(call.Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

// A delete only clears the valid bit of the head record, one byte, so it never needs room
// and never compacts.
EFI_STATUS CoreDelete(const CoreCall& call) {
  NvramStore* store = call.Writable.Store;
  if (store == nullptr) return EFI_NOT_FOUND;
  if (call.Context->Flags->RuntimePhase && (store->StoreFlags & NVRAM_STORE_NON_VOLATILE) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (call.IsDefaults) return EFI_WRITE_PROTECTED;
  if (store->Ops == nullptr) return EFI_UNSUPPORTED;
  const EFI_STATUS status = NvramRetireVariable(call.Writable.Head, store);
  if (EfiError(status)) return status;
  if (call.Visible.Store == store)
    NameCacheOnDelete(call.Context->Update->Cache, call.Context->Update->Stores, call.Name, call.Guid,
                      call.Writable.StoreIndex);
  return EFI_SUCCESS;
}

// The default stores are views into the live image, opened from the defaults variables:
// after one of those changed, the views and every cache node that points into them are
// rebuilt.
void CoreReopenDefaults(const UpdateContext& update) {
  NvramReopenDefaultStores(update.Stores);
  NameCacheRebuild(update.Cache, update.Stores);
}

// A new head record in the target store. A variable that had only a default becomes visible
// in the target unless the default store it was read from stands in front of the target in
// the table, where it keeps answering reads.
void CoreCacheNewRecord(const CoreCall& call) {
  const UpdateContext& update = *call.Context->Update;
  if (call.IsDefaults) {
    CoreReopenDefaults(update);
    return;
  }
  const NvramStore* target = call.Target;
  const UINT8* record = target->RecordsEnd - target->LastRecordSize;
  const UINT32 index = CoreStoreIndex(*update.Stores, target);
  if (call.Default.Store == nullptr) {
    NameCacheInsert(update.Cache, update.Stores, record, index);
  } else if (call.Default.StoreIndex > index) {
    NameCacheRefresh(update.Cache, update.Stores, record, index);
  }
}

// A writer's EFI_OUT_OF_RESOURCES means the record did not fit; its EFI_DEVICE_ERROR with a
// damaged tail means the free space can no longer be trusted. Both are mended by compacting.
CoreOutcome CoreWriteOutcome(const CoreCall& call, EFI_STATUS status) {
  const bool damaged = status == EFI_DEVICE_ERROR && !NvramStoreTailIntact(call.Target);
  return {status, damaged || status == EFI_OUT_OF_RESOURCES};
}

bool CoreValueEquals(const CoreCall& call) {
  if (call.Existing == nullptr || call.ExistingSize != call.NewSize) return false;
  return call.NewSize == 0 || MemCompare(call.Existing, call.Data, call.NewSize) == 0;
}

// The one new record of a write, in the store or in a compacted copy of it: with
// APPEND_WRITE it starts with the existing value, ahead of the caller's data.
WriteNewVariableRequest CoreNewRecordRequest(const CoreCall& call, bool append) {
  return {.Name = call.Name,
          .Guid = call.Guid,
          .Attributes = call.Attributes,
          .DataSize = call.NewSize,
          .Data = call.Data,
          .Auth = &call.Auth,
          .OldData = append ? call.Existing : nullptr,
          .OldSize = append ? call.ExistingSize : 0};
}

// With APPEND_WRITE the record starts with the value the caller sees. For a variable that
// only a default store holds that is the default value, so the first live record of the
// variable carries the default followed by the appended bytes, exactly as the compaction
// path writes it.
CoreOutcome CoreWriteNew(const CoreCall& call) {
  const bool append = CoreHas(call.Attributes, EFI_VARIABLE_APPEND_WRITE);
  if (call.Default.Store != nullptr && !append && CoreValueEquals(call)) return {EFI_SUCCESS, false};
  if (!call.TailIntact) return {EFI_SUCCESS, true};
  const EFI_STATUS status = WriteNewVariable(CoreNewRecordRequest(call, append), call.Target);
  if (!EfiError(status)) CoreCacheNewRecord(call);
  return CoreWriteOutcome(call, status);
}

// An update record needs no cache change: the cache walks on to a chain's last record itself.
CoreOutcome CoreUpdateExisting(const CoreCall& call) {
  if (call.IsDefaults) {
    const EFI_STATUS checked = CheckDefaultsReplacement(call.Context, call.Name, call.NewSize, call.Data);
    if (EfiError(checked)) return {checked, false};
  }
  if (!call.TailIntact) return {EFI_SUCCESS, true};
  NvramStore* target = call.Target;
  if (target->Ops == nullptr) return {EFI_UNSUPPORTED, false};
  UINTN nameLength = 0;
  if (!NvarMeasureName(call.Writable.Head, target, &nameLength)) return {EFI_ABORTED, false};
  const EFI_STATUS status = UpdateVariable(call.Writable.Head, nameLength, call.Attributes, call.NewSize, call.Data,
                                           call.Writable.Last, &call.Auth, target);
  if (!EfiError(status) && call.IsDefaults) CoreReopenDefaults(*call.Context->Update);
  return CoreWriteOutcome(call, status);
}

// The difference is taken unsigned, so a large write that shrinks the value counts as a
// large growth too; such a write seldom gets here, since leaving its old copy behind already
// freed more room than it needs.
bool CoreLargeGrowthOfOrdinaryVariable(const CoreCall& call) {
  const UINT64 growth = UINT64{call.NewSize} - UINT64{call.ExistingSize};
  return growth >= CORE_LARGE_GROWTH && call.NewSize >= CORE_LARGE_SIZE &&
         !IsInVariableTable(ProtectedVariables, call.Name, call.Guid) &&
         !IsInVariableTable(GlobalAndVendorVariables, call.Name, call.Guid);
}

// The first attempt drops only what is dead (retired, superseded, half-written records); the
// second also drops every variable the keep list does not keep, except BootOrder and the
// boot options it names.
EFI_STATUS CoreCompact(const UpdateContext& update, NvramStore* target, UINTN attempt, NvramStore* copy) {
  if (attempt == 1) return CompactStore(update.Scratch, target, nullptr, nullptr, nullptr, copy);
  const KeepList keep = {CompactionKeepList, update.Stores};
  return CompactStore(update.Scratch, target, KeepIfAny, &keep, PreserveBootOptions, copy);
}

// The commit may have failed after it began rewriting the image, which then no longer holds
// L where it was: the bit goes back only where L's head record still stands.
void CoreRestoreWritable(const CoreCall& call) {
  UINT8* head = call.Writable.Head;
  if (head == nullptr) return;
  const NvramStore* target = call.Target;
  if (NvarIsRecord(head, target) && NvarMatchName(head, call.Name, call.Guid, target, nullptr)) {
    head[NVAR_OFFSET_FLAGS] |= NVAR_REC_VALID;
  }
}

// L's valid bit is cleared in the image only, never in flash, so the compaction leaves the
// old copy behind; the new value is written into the compacted copy, which then replaces the
// store. Until the commit, flash still holds L, and giving up sets the bit again.
EFI_STATUS CoreCompactAndRetry(const CoreCall& call, EFI_STATUS reason) {
  const UpdateContext* update = call.Context->Update;
  NvramStore* target = call.Target;
  if (call.Writable.Head != nullptr) call.Writable.Head[NVAR_OFFSET_FLAGS] &= static_cast<UINT8>(~NVAR_REC_VALID);
  const bool append = CoreHas(call.Attributes, EFI_VARIABLE_APPEND_WRITE);
  EFI_STATUS status = reason;
  for (UINTN attempt = 1; attempt <= CORE_COMPACTION_ATTEMPTS; ++attempt) {
    NvramStore copy;
    const EFI_STATUS compacted = CoreCompact(*update, target, attempt, &copy);
    if (EfiError(compacted)) {
      if (!EfiError(status)) status = compacted;
      break;
    }
    const EFI_STATUS written = WriteNewVariable(CoreNewRecordRequest(call, append), &copy);
    if (EfiError(written)) {
      ScratchRelease(update->Scratch, copy.Image);
      status = written;
      if (written == EFI_OUT_OF_RESOURCES && !CoreLargeGrowthOfOrdinaryVariable(call)) continue;
      break;
    }
    status = target->Ops == nullptr ? EFI_UNSUPPORTED : CommitStoreImage(update, target, &copy, target->Ops);
    ScratchRelease(update->Scratch, copy.Image);
    if (!EfiError(status)) return status;
    break;
  }
  CoreRestoreWritable(call);
  ResyncStore(update, target);
  return status;
}

}  // namespace

EFI_STATUS SetVariableCore(const ServicesContext* context, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                           UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (DataSize > CORE_MAX_DATA_SIZE) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = ValidateSetRequest(*context->Flags, VariableName, VendorGuid, Attributes, DataSize, Data);
  if (EfiError(status)) return status;
  status = CheckVariableLock(*context->Locks, *context->Flags, VariableName, VendorGuid);
  if (EfiError(status)) return status;

  CoreCall call;
  call.Context = context;
  call.Name = VariableName;
  call.Guid = VendorGuid;
  call.Attributes = Attributes;
  call.DataSize = DataSize;
  call.Data = Data;
  status = CoreFindTarget(call);
  if (EfiError(status)) return status;
  call.TailIntact = NvramStoreTailIntact(call.Target);
  if (!CoreNameFits(VariableName, *call.Target)) return EFI_OUT_OF_RESOURCES;

  CoreDataCopy dataCopy(context->Update->Platform->Smst);
  status = CoreVerifyAuthenticatedWrite(call, dataCopy);
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EfiError(status)) return status;
  call.NewSize = Attributes != 0 ? call.DataSize : 0;
  call.IsDefaults = IsDefaultsVariable(VariableName, VendorGuid);
  if (call.IsDefaults && call.NewSize != 0 && dataCopy.Bytes() == nullptr) {
    status = dataCopy.Take(call.Data, call.NewSize);
    if (EfiError(status)) return status;
    call.Data = dataCopy.Bytes();
  }

  if (CoreIsDelete(call)) return CoreDelete(call);
  const CoreOutcome outcome = call.Writable.Store != nullptr ? CoreUpdateExisting(call) : CoreWriteNew(call);
  if (!outcome.Compact) return outcome.Status;
  return CoreCompactAndRetry(call, outcome.Status);
}
