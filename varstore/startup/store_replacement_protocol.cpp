#include "varstore/startup/store_replacement_protocol.h"

#include "varstore/driver_state.h"
#include "varstore/update/merge_preserved_variables.h"
#include "varstore/update/switch_store_areas.h"

EFI_STATUS EFIAPI MergePreservedVariables(void*, void* Image, UINTN ImageSize, BOOLEAN Apply) {
  return MergePreservedIntoImage(&gVarStore.Update, Image, ImageSize, Apply);
}

// Once the live store sits on the new areas the services copy both images to the boot-time
// driver's mailbox, through the hook the driver state supplies.
EFI_STATUS EFIAPI SwitchStoreAreas(void*, EFI_PHYSICAL_ADDRESS MainArea, EFI_PHYSICAL_ADDRESS BackupArea,
                                   UINTN AreaSize) {
  const SwitchContext context = {&gVarStore.Update, &gVarStore.Startup, &gVarStore.LiveOps,
                                 gVarStore.StoreImagesChanged, &gVarStore.Services};
  return SwitchLiveStoreAreas(&context, MainArea, BackupArea, AreaSize);
}

constinit const StoreReplacementProtocol STORE_REPLACEMENT_INTERFACE = {MergePreservedVariables, SwitchStoreAreas};
