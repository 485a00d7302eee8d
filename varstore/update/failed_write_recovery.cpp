#include "varstore/update/failed_write_recovery.h"

#include "platform/little_endian.h"
#include "varstore/store/nvar_record.h"

// A write that got its Size through but not its Signature is stepped over by that Size
// from now on, so the store stays appendable. A header that did not get through, or a
// complete record nothing links to, leaves a tail that NvramStoreTailIntact refuses, so
// the next write on this store reclaims it first and drops the unreachable bytes.
void NvramRecoverFailedWrite(NvramStore* store, const UINT8* reached, UINTN length, const UINT8* chainStart) {
  UINT8* w = store->RecordsEnd;
  if (reached <= w) return;
  const UINT16 size16 = static_cast<UINT16>(length);
  if (LoadLe16(w + NVAR_OFFSET_SIZE) != size16) {
    UINT8* p = w;
    while (p < reached && *p == 0xFF) ++p;
    if (p == reached) return;
    store->RecordsEnd = p;
    store->LastRecordSize = size16;
    return;
  }
  if (LoadLe32(w + NVAR_OFFSET_SIGNATURE) != NVAR_SIGNATURE) {
    store->RecordsEnd = w + length;
    store->LastRecordSize = 0;
    return;
  }
  // NvarLastInChain bounds its walk by RecordsEnd; the record at w lies beyond it until
  // it is accepted, so the chain is measured with the record counted in.
  NvramStore extended = *store;
  extended.RecordsEnd = w + length;
  if (NvarLastInChain(chainStart, &extended) == w) {
    store->RecordsEnd = w + length;
    store->LastRecordSize = 0;
  } else {
    store->LastRecordSize = size16;
  }
}
