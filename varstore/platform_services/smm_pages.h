// Blocks of SMM pages taken and given back through the SMM services table, for the buffers
// that outlive a request: the live image and the scratch pool.
#pragma once

#include "varstore/platform_services/startup_state.h"

struct EFI_SMM_SYSTEM_TABLE2;

// Whole 4 KiB pages at any address, of EfiRuntimeServicesData, covering size bytes. False
// without a services table, for size 0, or when the table has no pages; *pages is then
// empty.
bool SmmPagesAllocate(const EFI_SMM_SYSTEM_TABLE2* smst, UINTN size, SmmPages* pages);

// Gives the pages back and empties *pages; an empty block is left alone.
void SmmPagesFree(const EFI_SMM_SYSTEM_TABLE2* smst, SmmPages* pages);
