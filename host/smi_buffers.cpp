/*
 * Lays a byte sequence into one of two adjacent spans, or over the seam between them, and keeps
 * the rest of both at GUARD_BYTE. The three public placement calls differ in their range check and
 * start address; all end in PlaceAt, which retires the previous buffer, records the new one and
 * copies the bytes. Expose moves the poisoning to suit, and GuardsIntact scans what the buffer
 * does not cover. The memory belongs to the caller and must outlive the object, whose destructor
 * still unpoisons it.
 */
#include "host/smi_buffers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/memory_poison.h"

namespace host {

SmiBuffers::SmiBuffers(std::span<std::uint8_t> outside, std::span<std::uint8_t> window)
    : outside_(outside), window_(window) {
  MemoryUnpoison(outside_.data(), outside_.size());
  std::memset(outside_.data(), GUARD_BYTE, outside_.size());
  std::memset(window_.data(), GUARD_BYTE, window_.size());
  MemoryPoison(outside_.data(), outside_.size());
}

SmiBuffers::~SmiBuffers() { MemoryUnpoison(outside_.data(), outside_.size()); }

std::uint8_t* SmiBuffers::Place(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The subtraction runs only once offset is known to be in range, so it cannot wrap. With 4096
  // bytes outside and offset 4090, 6 bytes fit and 7 throw; offset 4096 admits only an empty
  // buffer.
  if (offset > outside_.size() || bytes.size() > outside_.size() - offset) {
    throw std::out_of_range("communication buffer does not fit the region outside SMRAM");
  }
  return PlaceAt(outside_.data() + offset, bytes);
}

std::uint8_t* SmiBuffers::PlaceInSmram(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > window_.size() || bytes.size() > window_.size() - offset) {
    throw std::out_of_range("communication buffer does not fit the SMRAM window");
  }
  return PlaceAt(window_.data() + offset, bytes);
}

std::uint8_t* SmiBuffers::PlaceAcrossSmramStart(std::span<const std::uint8_t> bytes, std::size_t inside) {
  if (inside > bytes.size() || inside > window_.size() || bytes.size() - inside > outside_.size()) {
    throw std::out_of_range("communication buffer does not fit across the SMRAM boundary");
  }
  // For 16 bytes with inside = 4 the start is 12 bytes before the end of the outside span, and the
  // last 4 run on into the window. This relies on the two spans being contiguous.
  return PlaceAt(outside_.data() + outside_.size() - (bytes.size() - inside), bytes);
}

std::uint8_t* SmiBuffers::PlaceAt(std::uint8_t* at, std::span<const std::uint8_t> bytes) {
  // Has to come before placed_ changes, since it wipes and poisons the range the old fields
  // describe.
  Unplace();
  placed_ = at;
  placed_size_ = bytes.size();
  Expose(true);
  std::copy(bytes.begin(), bytes.end(), placed_);
  return placed_;
}

void SmiBuffers::Unplace() {
  if (placed_ == nullptr) {
    return;
  }
  // Filled before Expose(false), because a write to poisoned memory would be reported.
  std::memset(placed_, GUARD_BYTE, placed_size_);
  Expose(false);
  placed_ = nullptr;
  placed_size_ = 0;
}

// Only the part of the placed buffer that lies in the outside region is ever poisoned; the
// window stays open so a buffer in SMRAM can be read back whatever the handler did.
void SmiBuffers::Expose(bool on) const {
  std::uint8_t* begin = std::max(placed_, outside_.data());
  std::uint8_t* end = std::min(placed_ + placed_size_, outside_.data() + outside_.size());
  if (placed_ < outside_.data() || placed_ >= outside_.data() + outside_.size() || begin >= end) {
    return;
  }
  if (on) {
    MemoryUnpoison(begin, static_cast<std::size_t>(end - begin));
  } else {
    MemoryPoison(begin, static_cast<std::size_t>(end - begin));
  }
}

std::vector<std::uint8_t> SmiBuffers::Contents() const {
  return placed_ == nullptr ? std::vector<std::uint8_t>{}
                            : std::vector<std::uint8_t>(placed_, placed_ + placed_size_);
}

bool SmiBuffers::GuardsIntact() const {
  auto intact = [&](std::span<std::uint8_t> area) {
    for (std::size_t i = 0; i < area.size(); ++i) {
      const std::uint8_t* byte = area.data() + i;
      const bool inPlaced = placed_ != nullptr && byte >= placed_ && byte < placed_ + placed_size_;
      if (!inPlaced && *byte != GUARD_BYTE) {
        return false;
      }
    }
    return true;
  };
  // The scan reads poisoned guard bytes, so the whole span is opened first. Afterwards it is
  // closed and only the placed part reopened, which restores the state PlaceAt left.
  MemoryUnpoison(outside_.data(), outside_.size());
  const bool result = intact(outside_) && intact(window_);
  MemoryPoison(outside_.data(), outside_.size());
  Expose(true);
  return result;
}

}  // namespace host
