#include "varstore/update/record_writer.h"

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/update/failed_write_recovery.h"
#include "varstore/update/field_copy.h"
#include "varstore/update/memory_flash_ops.h"

namespace {

// Length of a caller's NUL-terminated name in units, and whether it can be stored 8-bit.
// A name longer than any record could hold counts as too long without being read further.
struct NameForm {
  UINTN Units = 0;  // characters, terminator excluded
  bool Ascii = true;
  bool TooLong = false;
};

UINTN StoredNameBytes(const NameForm& form) { return NvarStoredNameBytes(form.Units, form.Ascii); }

// The cap is on the bytes the name takes in its stored form: an 8-bit name may have nearly
// twice the characters of a UTF-16 one. Those bytes only grow as the name is read, so the
// scan stops at the first unit that makes them too many for a record.
NameForm MeasureName(const CHAR16* name) {
  // Below this many characters no form of the name can be too long, so the cap is only
  // worked out, character by character, for names that long.
  constexpr UINTN ALWAYS_FITS = NVAR_MAX_SIZE / 2 - 1;
  NameForm form;
  CHAR16 seen = 0;
  while (form.Units < ALWAYS_FITS && name[form.Units] != 0) seen |= name[form.Units++];
  form.Ascii = seen < 0x100;
  while (name[form.Units] != 0) {
    if (name[form.Units] >= 0x100) form.Ascii = false;
    ++form.Units;
    if (StoredNameBytes(form) > NVAR_MAX_SIZE) {
      form.TooLong = true;
      break;
    }
  }
  return form;
}

// Programs fields one after another at a moving position, stopping at the first failure.
// Reached is the end of the last field attempted, which the recovery needs.
// A store whose Program only copies into its image gets that copy made here, field by field
// as the operation would, without a call per field.
class FieldProgrammer {
 public:
  FieldProgrammer(FlashOps* ops, UINT8* at) : ops_(ops), at_(at), reached_(at), memory_(FlashOpsProgramMemory(ops)) {}

  void Put(const void* source, UINTN size) {
    PutAt(at_, source, size);
    at_ += size;
  }
  void PutAt(UINT8* address, const void* source, UINTN size) {
    if (!ok_ || size == 0) return;
    if (address + size > reached_) reached_ = address + size;
    Program(address, source, size);
  }
  // A GUID table entry lies outside the record, so it does not move Reached.
  void PutOutside(UINT8* address, const void* source, UINTN size) {
    if (ok_) Program(address, source, size);
  }
  void Skip(UINTN size) { at_ += size; }

  // Into an image whose Program only copies, a name's characters land where the calls of
  // one character each would put them, with no call at all.
  bool CopiesInPlace() const { return memory_; }
  UINT8* At() const { return at_; }
  void Advance(UINTN size) {
    at_ += size;
    if (at_ > reached_) reached_ = at_;
  }

  bool Ok() const { return ok_; }
  UINT8* Reached() const { return reached_; }

 private:
  void Program(UINT8* address, const void* source, UINTN size) {
    if (memory_) {
      FieldCopy(address, source, size);
      return;
    }
    ok_ = ops_->Program(ops_, address, size, source) != FALSE;
  }

  FlashOps* ops_;
  UINT8* at_;
  UINT8* reached_;
  bool memory_;
  bool ok_ = true;
};

void PutHeader(FieldProgrammer& out, UINTN length, UINT8 flags) {
  UINT8 header[NVAR_HEADER_SIZE];
  StoreLe32(header + NVAR_OFFSET_SIGNATURE, 0xFFFFFFFF);
  StoreLe16(header + NVAR_OFFSET_SIZE, static_cast<UINT16>(length));
  StoreLe24(header + NVAR_OFFSET_NEXT, NVAR_NEXT_NONE);
  header[NVAR_OFFSET_FLAGS] = flags;
  out.Put(header, sizeof header);
}

void PutName(FieldProgrammer& out, const CHAR16* name, const NameForm& form) {
  if (out.CopiesInPlace() && out.Ok()) {
    UINT8* at = out.At();
    if (form.Ascii) {
      for (UINTN i = 0; i < form.Units; ++i) at[i] = static_cast<UINT8>(name[i]);
      at[form.Units] = 0;
    } else {
      for (UINTN i = 0; i < form.Units; ++i) StoreLe16(at + 2 * i, name[i]);
      StoreLe16(at + 2 * form.Units, 0);
    }
    out.Advance(StoredNameBytes(form));
    return;
  }
  for (UINTN i = 0; i <= form.Units; ++i) {
    const CHAR16 unit = i < form.Units ? name[i] : CHAR16{0};
    if (form.Ascii) {
      const UINT8 byte = static_cast<UINT8>(unit);
      out.Put(&byte, 1);
    } else {
      UINT8 bytes[2];
      StoreLe16(bytes, unit);
      out.Put(bytes, 2);
    }
  }
}

void PutSignature(FieldProgrammer& out, UINT8* record) {
  UINT8 signature[4];
  StoreLe32(signature, NVAR_SIGNATURE);
  out.PutAt(record + NVAR_OFFSET_SIGNATURE, signature, sizeof signature);
}

void PutExtSize(FieldProgrammer& out, UINT8* recordEnd, UINT16 extSize) {
  UINT8 bytes[2];
  StoreLe16(bytes, extSize);
  out.PutAt(recordEnd - 2, bytes, 2);
}

bool IsAuthenticated(UINT32 attributes) { return (attributes & NVAR_EXT_AUTH_MASK) != 0; }

UINT8 HeadFlags(UINT32 attributes, bool inlineGuid, bool asciiName) {
  UINT8 flags = NVAR_REC_VALID;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) flags |= NVAR_REC_RUNTIME;
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) flags |= NVAR_REC_HW_ERROR;
  if (IsAuthenticated(attributes)) flags |= NVAR_REC_AUTH | NVAR_REC_EXT_HEADER;
  if (inlineGuid) flags |= NVAR_REC_INLINE_GUID;
  if (asciiName) flags |= NVAR_REC_ASCII_NAME;
  return flags;
}

bool HeadAttributesAgree(const UINT8* head, const NvramStore* store, UINT32 attributes) {
  const UINT8 flags = head[NVAR_OFFSET_FLAGS];
  auto same = [](bool a, bool b) { return a == b; };
  return same((flags & NVAR_REC_RUNTIME) != 0, (attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) &&
         same((store->StoreFlags & NVRAM_STORE_NON_VOLATILE) != 0, (attributes & EFI_VARIABLE_NON_VOLATILE) != 0) &&
         same((flags & NVAR_REC_HW_ERROR) != 0, (attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) &&
         same((flags & NVAR_REC_AUTH) != 0, IsAuthenticated(attributes));
}

}  // namespace

UINT16 NvramFindGuidIndex(const NvramStore* store, const EFI_GUID* guid) {
  for (UINT16 i = 0; i < store->GuidCount; ++i) {
    const UINTN below = EFI_GUID_SIZE * (UINTN{i} + 1);
    if (below > store->ImageSize) break;
    if (GuidEqualBytes(store->Image + store->ImageSize - below, guid)) return i;
  }
  return store->GuidCount;
}

EFI_STATUS WriteNewVariable(const WriteNewVariableRequest& request, NvramStore* store) {
  const CHAR16* name = request.Name;
  const EFI_GUID* guid = request.Guid;
  const UINT32 attributes = request.Attributes;
  const UINTN dataSize = request.DataSize;
  const void* data = request.Data;
  const UINT8* prior = request.Prior;
  const NvarAuthInfo* auth = request.Auth;
  const void* oldData = request.OldData;
  const UINTN oldSize = request.OldSize;
  FlashOps* ops = store->Ops;
  if (ops == nullptr) return EFI_UNSUPPORTED;
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const bool authenticated = IsAuthenticated(attributes);
  if (authenticated && auth == nullptr) return EFI_INVALID_PARAMETER;

  const UINT16 index = NvramFindGuidIndex(store, guid);
  const bool guidKnown = index < store->GuidCount;
  const NameForm form = MeasureName(name);
  if (form.TooLong) return EFI_OUT_OF_RESOURCES;
  const NvarHeadLayout layout = NvarHeadRecordLayout(
      {.PriorInlineGuid = prior != nullptr && (prior[NVAR_OFFSET_FLAGS] & NVAR_REC_INLINE_GUID) != 0,
       .GuidCount = store->GuidCount,
       .GuidKnown = guidKnown,
       .NameCharacters = form.Units,
       .NarrowName = form.Ascii,
       .OldSize = append ? oldSize : 0,
       .DataSize = dataSize,
       .Authenticated = authenticated});
  const bool inlineGuid = layout.InlineGuid;
  const UINTN length = layout.Length;
  if (length == 0 || !NvramRecordFits(store, length, !guidKnown)) return EFI_OUT_OF_RESOURCES;

  UINT8* w = store->RecordsEnd;
  FieldProgrammer out(ops, w);
  const bool enabled = ops->EnableWrites(ops, store->Image, store->ImageSize) != FALSE;
  if (enabled) {
    PutHeader(out, length, HeadFlags(attributes, inlineGuid, form.Ascii));
    if (inlineGuid) {
      out.Put(guid, EFI_GUID_SIZE);
    } else {
      if (!guidKnown && out.Ok()) {
        // The table entry goes in before any record refers to it; it counts from now on
        // even if its program failed, so the slot is never offered twice.
        UINT8* entry = store->GuidTableTop - EFI_GUID_SIZE * UINTN{store->GuidCount};
        out.PutOutside(entry, guid, EFI_GUID_SIZE);
        ++store->GuidCount;
      }
      const UINT8 guidIndex = static_cast<UINT8>(index);
      out.Put(&guidIndex, 1);
    }
    PutName(out, name, form);
    if (append) out.Put(oldData, oldSize);
    out.Put(data, dataSize);
    if (authenticated) {
      const UINT8 extFlags = static_cast<UINT8>(attributes & NVAR_EXT_AUTH_MASK);
      UINT8 count[8];
      StoreLe64(count, auth->AuthCount);
      out.Put(&extFlags, 1);
      out.Put(count, sizeof count);
      out.Put(auth->AuthKeyHash, NVAR_AUTH_KEY_HASH_SIZE);
      PutExtSize(out, w + length, NVAR_EXT_SIZE_AUTH_HEAD);
    }
    PutSignature(out, w);
  }
  ops->DisableWrites(ops, store->Image, store->ImageSize);
  if (enabled && out.Ok()) {
    store->RecordsEnd = w + length;
    store->LastRecordSize = static_cast<UINT16>(length);
    return EFI_SUCCESS;
  }
  NvramRecoverFailedWrite(store, out.Reached(), length, w);
  return EFI_DEVICE_ERROR;
}

EFI_STATUS UpdateVariable(const UINT8* head, UINTN nameLength, UINT32 attributes, UINTN dataSize, const void* data,
                          const UINT8* last, const NvarAuthInfo* auth, NvramStore* store) {
  FlashOps* ops = store->Ops;
  if (ops == nullptr) return EFI_UNSUPPORTED;
  if (!HeadAttributesAgree(head, store, attributes)) return EFI_INVALID_PARAMETER;
  const bool authenticated = (head[NVAR_OFFSET_FLAGS] & NVAR_REC_AUTH) != 0;
  if (authenticated && auth == nullptr) return EFI_INVALID_PARAMETER;
  UINTN currentSize = 0;
  const UINT8* current = NvarGetData(head, nameLength, store, &currentSize);
  if (current == nullptr) return EFI_ABORTED;
  if (last == nullptr) last = NvarLastInChain(head, store);

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if (!append && dataSize == currentSize && (dataSize == 0 || MemCompare(current, data, dataSize) == 0)) {
    return EFI_SUCCESS;
  }

  const UINTN length = NvarRecordLength(NVAR_HEADER_SIZE, 0, append ? currentSize : 0, dataSize,
                                        authenticated ? NVAR_EXT_SIZE_AUTH_UPDATE : 0);
  if (length == 0 || !NvramRecordFits(store, length, false)) return EFI_OUT_OF_RESOURCES;
  UINT8* w = store->RecordsEnd;
  const UINTN link = static_cast<UINTN>(w - last);
  if (link > NVAR_NEXT_NONE - 1) return EFI_OUT_OF_RESOURCES;  // a 24-bit link cannot reach

  FieldProgrammer out(ops, w);
  const bool enabled = ops->EnableWrites(ops, store->Image, store->ImageSize) != FALSE;
  if (enabled) {
    PutHeader(out, length,
              authenticated ? NVAR_REC_VALID | NVAR_REC_AUTH | NVAR_REC_EXT_HEADER | NVAR_REC_DATA_ONLY
                            : NVAR_REC_VALID | NVAR_REC_DATA_ONLY);
    if (append) out.Put(current, currentSize);
    out.Put(data, dataSize);
    if (authenticated) {
      const UINT8 extFlags = 0;
      UINT8 count[8];
      StoreLe64(count, auth->AuthCount);
      out.Put(&extFlags, 1);
      out.Put(count, sizeof count);
      PutExtSize(out, w + length, NVAR_EXT_SIZE_AUTH_UPDATE);
    }
    PutSignature(out, w);
  }
  const bool recordComplete = enabled && out.Ok();
  if (recordComplete) {
    UINT8 next[3];
    StoreLe24(next, static_cast<UINT32>(link));
    out.PutAt(const_cast<UINT8*>(last) + NVAR_OFFSET_NEXT, next, sizeof next);
  }
  ops->DisableWrites(ops, store->Image, store->ImageSize);
  if (recordComplete && out.Ok()) {
    store->RecordsEnd = w + length;
    store->LastRecordSize = static_cast<UINT16>(length);
    return EFI_SUCCESS;
  }
  NvramRecoverFailedWrite(store, out.Reached(), length, recordComplete ? last : head);
  return EFI_DEVICE_ERROR;
}

EFI_STATUS NvramRetireVariable(UINT8* head, NvramStore* store) {
  FlashOps* ops = store->Ops;
  if (ops == nullptr) return EFI_UNSUPPORTED;
  UINT8* flags = head + NVAR_OFFSET_FLAGS;
  const UINT8 retired = static_cast<UINT8>(*flags & ~NVAR_REC_VALID);
  if (!ops->EnableWrites(ops, flags, 1)) return EFI_DEVICE_ERROR;
  const BOOLEAN programmed = ops->Program(ops, flags, 1, &retired);
  ops->DisableWrites(ops, flags, 1);
  return programmed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
