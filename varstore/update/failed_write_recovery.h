// Where the next write may go after one that failed halfway.
#pragma once

#include "varstore/store/nvram_store.h"

// reached: the address just past the last field the failed write attempted.
void NvramRecoverFailedWrite(NvramStore* store, const UINT8* reached, UINTN length, const UINT8* chainStart);
