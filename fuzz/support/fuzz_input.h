// The fuzzer's bytes read as a sequence of choices: every read past the end answers 0 (or
// nothing), so any input, however short, drives a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  std::size_t Remaining() const { return at_ < size_ ? size_ - at_ : 0; }
  std::uint8_t Byte();
  std::uint16_t Le16();
  std::uint32_t Le32();
  // Up to `count` bytes, fewer at the end of the input.
  std::vector<std::uint8_t> Take(std::size_t count);
  std::vector<std::uint8_t> Rest() { return Take(Remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stops the run so libFuzzer keeps the input: a fault the target looks for that no
// sanitizer would notice (an SMRAM leak, an enumeration that never ends).
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
