/*
 * Simulates a NOR flash part over a byte vector. Each public call bumps its counter and goes
 * through Run, which asks the fault plan, has Admit check the request, performs the action passed
 * in, and records the outcome. Addresses are absolute up to Run; the actions work on offsets into
 * bytes_. The file functions stay outside this path and exchange the whole array with disk.
 */
#include "host/nor_flash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace host {

NorFlash::NorFlash(std::uint64_t base, std::uint64_t size) : base_(base), bytes_(size, 0xFF) {}

std::optional<NorFlash> NorFlash::FromFile(const std::filesystem::path& path, std::uint64_t base) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  // Made empty and then given the file's bytes, so the part's size is the file's length and it
  // starts out not dirty.
  NorFlash flash(base, 0);
  flash.bytes_ = std::move(bytes);
  flash.backing_file_ = path;
  return flash;
}

bool NorFlash::Save() {
  if (backing_file_.empty() || !SaveTo(backing_file_)) {
    return false;
  }
  // Cleared only after the file was replaced. SaveTo alone leaves the flag as it is, since a copy
  // elsewhere does not bring the backing file up to date.
  dirty_ = false;
  return true;
}

bool NorFlash::SaveTo(const std::filesystem::path& path) const {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    // Pushes buffered bytes out now, so that a write error shows in the stream state tested next.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

bool NorFlash::Contains(std::uint64_t address, std::uint64_t size) const {
  if (address < base_ || address - base_ > Size()) {
    return false;
  }
  // Compares with the room left instead of adding address and size, which could wrap. In a part of
  // 0x2000 bytes, offset 0x1800 leaves 0x800, so a size of 0x801 is refused.
  return size <= Size() - (address - base_);
}

std::span<std::uint8_t> NorFlash::BytesAt(std::uint64_t address, std::uint64_t size) {
  if (!Contains(address, size)) {
    throw std::out_of_range("flash range outside the part");
  }
  return Bytes().subspan(address - base_, size);
}

std::span<const std::uint8_t> NorFlash::BytesAt(std::uint64_t address, std::uint64_t size) const {
  if (!Contains(address, size)) {
    throw std::out_of_range("flash range outside the part");
  }
  return Bytes().subspan(address - base_, size);
}

EFI_STATUS NorFlash::Read(std::uint64_t address, std::uint64_t size, void* buffer) {
  ++counters_.reads;
  return Run({FlashOpKind::Read, address, size}, buffer,
             [&](std::uint64_t offset, bool) { CopyOut(offset, size, static_cast<std::uint8_t*>(buffer)); });
}

EFI_STATUS NorFlash::Program(std::uint64_t address, std::uint64_t size, const void* data) {
  ++counters_.writes;
  return Run({FlashOpKind::Program, address, size}, data, [&](std::uint64_t offset, bool torn) {
    // Rounds down: a torn program of 7 bytes writes 3, and one of a single byte writes none.
    AndIn(offset, torn ? size / 2 : size, static_cast<const std::uint8_t*>(data));
  });
}

EFI_STATUS NorFlash::Erase(std::uint64_t address, std::uint64_t size) {
  ++counters_.erases;
  return Run({FlashOpKind::Erase, address, size}, nullptr,
             [&](std::uint64_t offset, bool torn) { EraseBlocks(offset, size, torn); });
}

EFI_STATUS NorFlash::EnableWrites() {
  ++counters_.enables;
  return Run({FlashOpKind::WriteEnable, 0, 0}, nullptr, [&](std::uint64_t, bool) { writes_enabled_ = true; });
}

EFI_STATUS NorFlash::DisableWrites() {
  ++counters_.disables;
  return Run({FlashOpKind::WriteDisable, 0, 0}, nullptr, [&](std::uint64_t, bool) { writes_enabled_ = false; });
}

void NorFlash::RestorePower() {
  faults_.RestorePower();
  writes_enabled_ = false;
}

// The fault plan speaks first, so a call it fails is refused before anything is checked or
// touched; a torn call is carried out in part only if it would have been accepted whole.
EFI_STATUS NorFlash::Run(const FlashOp& op, const void* buffer, const Action& action) {
  FlashVerdict verdict = faults_.Decide(op);
  EFI_STATUS status = EFI_DEVICE_ERROR;
  if (verdict != FlashVerdict::Fail) {
    status = Admit(op, buffer);
    if (status == EFI_SUCCESS) {
      bool torn = verdict == FlashVerdict::Tear;
      // The subtraction cannot wrap, because Admit has already placed the address inside the part.
      action(FlashOpHasRange(op.kind) ? op.address - base_ : 0, torn);
      status = torn ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
  }
  Record(op, status);
  return status;
}

// The order of checks decides which error wins: an out-of-range program with writes disabled
// reports EFI_INVALID_PARAMETER, not EFI_WRITE_PROTECTED.
EFI_STATUS NorFlash::Admit(const FlashOp& op, const void* buffer) const {
  if (!FlashOpHasRange(op.kind)) {
    return EFI_SUCCESS;
  }
  if (!Contains(op.address, op.size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (op.kind != FlashOpKind::Erase && op.size != 0 && buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FlashOpChangesFlash(op.kind) && !writes_enabled_) {
    return EFI_WRITE_PROTECTED;
  }
  return EFI_SUCCESS;
}

void NorFlash::Record(const FlashOp& op, EFI_STATUS status) {
  FlashTraceEntry entry{op, status};
  if (tracing_) {
    trace_.push_back(entry);
  }
  // Runs after the action, so the callback already sees the flash contents and the counters as the
  // call left them.
  if (trace_callback_) {
    trace_callback_(entry);
  }
}

void NorFlash::CopyOut(std::uint64_t offset, std::uint64_t size, std::uint8_t* out) {
  if (size != 0) {
    std::memcpy(out, bytes_.data() + offset, size);
  }
  counters_.bytes_read += size;
}

void NorFlash::AndIn(std::uint64_t offset, std::uint64_t size, const std::uint8_t* data) {
  for (std::uint64_t i = 0; i < size; ++i) {
    std::uint8_t& cell = bytes_[offset + i];
    // True when data has a 1 where the cell holds a 0: 0x1F over 0x0F asks for bit 4, counts as
    // one fault, and the cell stays 0x0F.
    if ((data[i] & ~cell) != 0) {
      if (set_bit_faults_.count == 0) {
        set_bit_faults_.first_address = base_ + offset + i;
      }
      ++set_bit_faults_.count;
    }
    std::uint8_t anded = cell & data[i];
    dirty_ = dirty_ || anded != cell;
    cell = anded;
  }
  // Counts bytes processed, including those whose value did not change.
  counters_.bytes_programmed += size;
}

// The part erases whole blocks: the span runs from the start of the first block the range
// touches to the end of the last one (or the end of the part). A torn erase stops half-way
// through that span, which may leave a block partly erased, as an interrupted erase can.
void NorFlash::EraseBlocks(std::uint64_t offset, std::uint64_t size, bool torn) {
  // Must come first: at offset 0, `end - 1` below would wrap, and inside a block an empty range
  // would still round out to that whole block.
  if (size == 0) {
    return;
  }
  std::uint64_t first = offset - offset % BLOCK_SIZE;
  std::uint64_t end = offset + size;
  // Rounds `end` up to a block boundary. For offset 0x1800 and size 0x1000, `first` is 0x1000,
  // `end` is 0x2800 and this gives 0x3000, so two blocks are erased.
  std::uint64_t blockEnd = std::min<std::uint64_t>(end + (BLOCK_SIZE - 1 - (end - 1) % BLOCK_SIZE), Size());
  std::uint64_t span = blockEnd - first;
  if (torn) {
    span /= 2;
  }
  auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(first);
  auto stop = begin + static_cast<std::ptrdiff_t>(span);
  // Has to look before the fill, which wipes out the evidence; erasing bytes that are already 0xFF
  // does not make the part dirty.
  dirty_ = dirty_ || std::any_of(begin, stop, [](std::uint8_t b) { return b != 0xFF; });
  std::fill(begin, stop, std::uint8_t{0xFF});
  // A whole erase rounds up, so a short last block at the end of the part counts as one. A torn
  // one rounds down: tearing a single block erases 0x800 bytes and counts 0.
  counters_.blocks_erased += torn ? span / BLOCK_SIZE : (span + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

}  // namespace host
