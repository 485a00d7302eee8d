/*
 * Fills the protocol's function table, in member order, with the two replacement entry points.
 */
#include "varstore/update/store_replacement.h"

#include "varstore/update/merge_preserved_variables.h"
#include "varstore/update/switch_store_areas.h"

constinit const StoreReplacementProtocol STORE_REPLACEMENT_INTERFACE = {MergePreservedVariables, SwitchStoreAreas};
