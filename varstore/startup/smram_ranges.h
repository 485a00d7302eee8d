// The SMRAM ranges of the machine, read once at the entry. Memory that outside code names
// for this driver to read or write must lie wholly outside them.
#pragma once

#include "platform/efi_status.h"

EFI_STATUS SmramRangesRead();
void SmramRangesRelease();
// True when [address, address + size) touches SMRAM, wraps around the address space, or
// when the ranges were never read.
bool SmramOverlaps(const void* address, UINTN size);
