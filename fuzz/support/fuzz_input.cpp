/*
 * Turns the fuzzer's bytes into integers and byte runs by moving one position forward, and aborts
 * the process on a reported fault.
 */
#include "fuzz/support/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

std::uint8_t FuzzInput::Byte() { return at_ < size_ ? data_[at_++] : 0; }

std::uint16_t FuzzInput::Le16() {
  // The low byte gets its own statement because the operands of one expression have no fixed
  // order.
  const std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::uint32_t FuzzInput::Le32() {
  const std::uint32_t low = Le16();
  return low | (static_cast<std::uint32_t>(Le16()) << 16);
}

std::vector<std::uint8_t> FuzzInput::Take(std::size_t count) {
  const std::size_t n = count < Remaining() ? count : Remaining();
  std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
  at_ += n;
  return out;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz target fault: %s\n", what);
  std::abort();
}

}  // namespace fuzz
