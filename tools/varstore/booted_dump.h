// dump without FILE: the stores of the booted machine. The live store is described from the
// bytes flash holds (the area start-up prefers), the volatile store from the copy the
// variable driver hands the boot-time driver after every change, as long as that copy is
// kept up; once the boot-time driver stopped the copies, the volatile variables are listed
// as the variable services return them instead. Nothing is read from the driver's SMRAM.
#pragma once

#include "tools/varstore/output.h"

namespace tool {

class Session;

CommandStatus DumpBootedStores(Session& session);

}  // namespace tool
