/*
 * Defines SetupMapSmm's single state object and restores its load-time values.
 */
#include "setupmap/driver_state.h"

SetupMapState gSetupMap = {};

void SetupMapResetState() { gSetupMap = SetupMapState{}; }
