/*
 * Supplies the variable services for the interface in force, building them on demand, and answers
 * which variables this run has locked.
 */
#include "tools/varstore/session.h"

namespace tool {

// A script line's own interface wins over the option of the run. The services are rebuilt when the
// machine has booted again or the interface has changed, which destroys the old object, so a
// reference must not be kept across a reboot or UseVia.
VariableAccess& Session::Variables() {
  const Via via = viaOverride_.value_or(options_.via);
  if (!variables_ || variablesBoot_ != machine_->Boots() || variablesVia_ != via) {
    variables_ = VariableAccessFor(via, machine_->Platform());
    variablesBoot_ = machine_->Boots();
    variablesVia_ = via;
  }
  return *variables_;
}

bool Session::LockedByThisRun(const VariableName& variable) const {
  for (const VariableName& locked : locked_) {
    if (VariableNameSame(locked, variable)) return true;
  }
  return false;
}

}  // namespace tool
