/*
 * Maps each operation kind to fixed text with static lifetime, so callers never free it; a value
 * outside the enumerators yields "?".
 */
#include "host/flash_op.h"

namespace host {

const char* FlashOpKindName(FlashOpKind kind) {
  switch (kind) {
    case FlashOpKind::Read:
      return "read";
    case FlashOpKind::Program:
      return "program";
    case FlashOpKind::Erase:
      return "erase";
    case FlashOpKind::WriteEnable:
      return "write-enable";
    case FlashOpKind::WriteDisable:
      return "write-disable";
    case FlashOpKind::Any:
      return "any";
  }
  return "?";
}

}  // namespace host
