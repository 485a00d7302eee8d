/*
 * Feeds each name back into GetNextName to obtain the following one, with a cap on the number of
 * steps.
 */
#include "tools/varstore/variable_walk.h"

namespace tool {
namespace {

constexpr std::size_t MAX_LISTED = 100000;

}  // namespace

EFI_STATUS VariableWalk(VariableAccess& variables, const std::function<void(const VariableName&)>& visit) {
  VariableName current;
  for (std::size_t n = 0; n < MAX_LISTED; ++n) {
    const EFI_STATUS status = variables.GetNextName(current);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EfiError(status)) return status;
    visit(current);
  }
  // A walk of exactly 100000 names also ends here, as its end would show only on the next call.
  return EFI_ABORTED;
}

}  // namespace tool
