// The start-up of authenticated writes: the Secure Boot tests they ask are handed to them,
// the platform's Secure Boot settings are read once, and the signature service is bound.
#pragma once

#include "platform/efi_status.h"

// Never fails the entry: without the service, authenticated writes are refused until it is
// installed.
void AuthStartup();
