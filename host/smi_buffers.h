// Where communication buffers are placed for an SMI: the region of ordinary memory below
// SMRAM, the way code outside SMM lays out a request before it triggers the SMI, or, for
// hostile tests, the SMRAM window or across the boundary between the two.
//
// One buffer is placed at a time; placing another puts the previous one's bytes back to the
// guard pattern. Every byte of the region and of the window that no placed buffer covers
// holds the guard pattern, so GuardsIntact() tells whether a handler wrote outside the
// buffer it was given. In the sanitizer build the region outside the placed buffer is also
// poisoned, so a handler that reads past the buffer stops the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

class SmiBuffers {
 public:
  static constexpr std::uint8_t GUARD_BYTE = 0x5A;

  // `outside` lies directly below `window`, the first bytes of SMRAM.
  SmiBuffers(std::span<std::uint8_t> outside, std::span<std::uint8_t> window);
  ~SmiBuffers();
  SmiBuffers(const SmiBuffers&) = delete;
  SmiBuffers& operator=(const SmiBuffers&) = delete;

  // At `offset` bytes into the outside region (offset % 8 is the misalignment). Throws
  // std::out_of_range when the bytes do not fit.
  std::uint8_t* Place(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
  // At `offset` bytes into the SMRAM window.
  std::uint8_t* PlaceInSmram(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
  // Ending `inside` bytes past the start of SMRAM: the first bytes lie outside, the last
  // `inside` bytes in SMRAM.
  std::uint8_t* PlaceAcrossSmramStart(std::span<const std::uint8_t> bytes, std::size_t inside);

  std::uint8_t* Placed() const { return placed_; }
  std::size_t PlacedSize() const { return placed_size_; }
  std::vector<std::uint8_t> Contents() const;
  bool GuardsIntact() const;

  std::span<std::uint8_t> Outside() const { return outside_; }
  std::span<std::uint8_t> Window() const { return window_; }

 private:
  std::uint8_t* PlaceAt(std::uint8_t* at, std::span<const std::uint8_t> bytes);
  void Unplace();
  void Expose(bool on) const;

  std::span<std::uint8_t> outside_;
  std::span<std::uint8_t> window_;
  std::uint8_t* placed_ = nullptr;
  std::size_t placed_size_ = 0;
};

}  // namespace host
