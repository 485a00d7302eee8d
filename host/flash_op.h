// One call that reaches the host's flash part, as the fault plan judges it and the trace
// records it.
#pragma once

#include <cstdint>

#include "platform/efi_status.h"

namespace host {

// The kinds of call the flash part answers. `Any` only ever appears in a fault rule, as
// "whatever the call is"; a call itself always has one of the other kinds.
enum class FlashOpKind : std::uint8_t { Read, Program, Erase, WriteEnable, WriteDisable, Any };

const char* FlashOpKindName(FlashOpKind kind);

// Read, program and erase name the flash range the caller asked for (an erase still acts on
// every block that range touches); write-enable and write-disable carry address and size 0.
struct FlashOp {
  FlashOpKind kind = FlashOpKind::Read;
  std::uint64_t address = 0;
  std::uint64_t size = 0;

  bool operator==(const FlashOp&) const = default;
};

// Programs and erases are the calls that change the part; a power cut counts only these.
constexpr bool FlashOpChangesFlash(FlashOpKind kind) {
  return kind == FlashOpKind::Program || kind == FlashOpKind::Erase;
}

constexpr bool FlashOpHasRange(FlashOpKind kind) {
  return kind == FlashOpKind::Read || kind == FlashOpKind::Program || kind == FlashOpKind::Erase;
}

struct FlashTraceEntry {
  FlashOp op;
  EFI_STATUS status = EFI_SUCCESS;

  bool operator==(const FlashTraceEntry&) const = default;
};

}  // namespace host
