#include "varstore/services/mailbox_sync.h"

#include "platform/memory.h"
#include "varstore/services/services_context.h"

namespace {

// The boot-time driver reads its buffers as images of exactly its own stores, so a copy is
// only of use while both stores still have the sizes and the live header the handoff gave.
// A target without a buffer (no handoff recorded it) can take no copy either.
bool MailboxTargetsFit(const NvramStoreTable& table, const MailboxSyncTargets& targets) {
  const NvramStore* live = table.Live;
  const NvramStore* volatileStore = table.Volatile;
  if (live == nullptr || volatileStore == nullptr) return false;
  if (targets.MailboxLiveImage == nullptr || targets.MailboxVolatileImage == nullptr) return false;
  return live->ImageSize == targets.MailboxLiveSize && volatileStore->ImageSize == targets.MailboxVolatileSize &&
         live->HeaderSize == targets.MailboxHeaderSize;
}

}  // namespace

bool MailboxStopRequested(const MailboxSyncTargets& targets) {
  const UINT8* status = targets.MailboxSyncStatus;
  return status != nullptr && status[MAILBOX_SYNC_STOP_BYTE] != 0;
}

// The copied-image bit is set before the copy, so a boot-time driver that finds the bit
// knows the buffer was written this boot, whichever way the copy ends.
void SyncStoreImagesToMailbox(const void* context, BOOLEAN copyLive, BOOLEAN copyVolatile) {
  const ServicesContext& services = *static_cast<const ServicesContext*>(context);
  const NvramStoreTable& table = *services.Update->Stores;
  const MailboxSyncTargets& targets = *services.Mailbox;
  UINT8* status = targets.MailboxSyncStatus;
  // After end of boot even an area switch, which copies whatever the stop byte says, leaves
  // the operating system's memory alone.
  if (services.Flags->RuntimePhase) return;
  if (status == nullptr) {
    // No status area was handed over: there is no boot-time driver to copy to, and nowhere
    // to write a stop byte.
    services.Flags->MailboxSyncStopped = true;
    return;
  }
  if (!MailboxTargetsFit(table, targets)) {
    status[MAILBOX_SYNC_STOP_BYTE] = 1;
    services.Flags->MailboxSyncStopped = true;
    return;
  }
  if (copyLive) {
    status[MAILBOX_SYNC_COPIED_BYTE] |= MAILBOX_SYNC_LIVE_COPIED;
    MemCopy(targets.MailboxLiveImage, table.Live->Image, targets.MailboxLiveSize);
  }
  if (copyVolatile) {
    status[MAILBOX_SYNC_COPIED_BYTE] |= MAILBOX_SYNC_VOLATILE_COPIED;
    MemCopy(targets.MailboxVolatileImage, table.Volatile->Image, targets.MailboxVolatileSize);
  }
}
