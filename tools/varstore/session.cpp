#include "tools/varstore/session.h"

namespace tool {

VariableAccess& Session::Variables() {
  if (!variables_ || variablesBoot_ != machine_->Boots()) {
    variables_ = VariableAccessFor(options_.via, machine_->Platform());
    variablesBoot_ = machine_->Boots();
  }
  return *variables_;
}

}  // namespace tool
