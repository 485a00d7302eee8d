// Copies of the store images back to the boot-time driver that ran before this one: after
// every change it sees the live and volatile images as this driver keeps them, until it sets
// its stop byte or the images no longer fit its buffers.
#pragma once

#include "platform/efi_types.h"

// Bits of byte 1 of the boot-time driver's status area.
inline constexpr UINT8 MAILBOX_SYNC_LIVE_COPIED = 0x01;
inline constexpr UINT8 MAILBOX_SYNC_VOLATILE_COPIED = 0x02;
inline constexpr UINTN MAILBOX_SYNC_STOP_BYTE = 0;
inline constexpr UINTN MAILBOX_SYNC_COPIED_BYTE = 1;

// Where the copies go, recorded once from the handoff; the buffers and the two-byte status
// area belong to the boot-time driver, this driver only writes into them.
struct MailboxSyncTargets {
  UINT8* MailboxLiveImage = nullptr;
  UINT64 MailboxLiveSize = 0;
  UINT8* MailboxVolatileImage = nullptr;
  UINT64 MailboxVolatileSize = 0;
  UINT32 MailboxHeaderSize = 0;        // HeaderSize of the boot-time live store
  UINT8* MailboxSyncStatus = nullptr;  // byte 0: stop byte, byte 1: copied-image bits
};

// Copies the chosen images when the stores still have the sizes the handoff gave; otherwise
// sets the stop byte and MailboxSyncStopped and copies nothing. Never fails. It does not
// look at MailboxSyncStopped or the stop byte: the caller decides whether to copy at all.
// After end of boot (RuntimePhase) it touches nothing.
// context: the const ServicesContext whose stores, targets and flags it uses; so typed, it is
// the hook an area switch calls.
void SyncStoreImagesToMailbox(const void* context, BOOLEAN copyLive, BOOLEAN copyVolatile);

// Whether the boot-time driver has asked for no more copies. Without a status area there is
// no boot-time driver to ask, and the answer is no.
bool MailboxStopRequested(const MailboxSyncTargets& targets);
