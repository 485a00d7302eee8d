// The setup-override table: the settings of setup variables that the settings provider owns,
// in the order the rules walk them. The provider receives entries by address.
#pragma once

#include "platform/settings_provider.h"

inline constexpr UINTN SETUP_OVERRIDE_ENTRY_COUNT = 20;

// A walk ends at the last entry or earlier at an entry whose Name is null.
extern const SETUP_OVERRIDE_ENTRY SetupOverrideTable[SETUP_OVERRIDE_ENTRY_COUNT];
