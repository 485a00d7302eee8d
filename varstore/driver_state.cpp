#include "varstore/driver_state.h"

constinit VarStoreState gVarStore = {};

void VarStoreResetState() { gVarStore = VarStoreState{}; }
