/*
 * Turns a driver file into a runnable mapping, in two stages that share one PeLayout. PeImageCheck
 * proves each header field before relying on it: sections first, then the data directories, which
 * are looked up among the sections, then the entry point and a dry run of the relocations.
 * PeImage::Load starts with that check and then maps, copies, relocates and protects. Its later
 * steps test no bounds of their own, so they must work on the same file bytes and the layout the
 * check filled.
 */
#include "host/pe_loader.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/little_endian.h"

namespace host {
namespace {

// The least section alignment accepted, and the unit to which Load rounds a section's size for
// mprotect.
constexpr std::uint32_t PAGE_SIZE = 4096;
constexpr std::uint32_t MIN_FILE_ALIGNMENT = 512;
constexpr std::uint32_t MAX_FILE_ALIGNMENT = 0x10000;
constexpr std::uint32_t MAX_SECTION_ALIGNMENT = 0x100000;
constexpr std::uint64_t IMAGE_BASE_ALIGNMENT = 0x10000;

// v & (v - 1) clears the lowest set bit, so a power of two leaves 0: 0x1000 & 0x0FFF is 0, while
// 0x1800 & 0x17FF is 0x1000. Zero is ruled out apart, since alignments that pass here are later
// used as divisors.
bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// `alignment` is a power of two and `v` at most 32 bits wide, so the sum cannot wrap.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t alignment) { return (v + alignment - 1) & ~(alignment - 1); }

// Never forms offset + size, which could wrap; it compares size with the room left after offset.
// With limit 0x200, offset 0x1F0 leaves 0x10 bytes, so a size of 0x20 fails. An empty range right
// at the limit passes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// The whole range must lie in one section's memory; a range that runs from one section into the
// next is not found. The pointer refers into layout.sections, so it holds only while that vector
// is neither changed nor moved from.
const PeSection* SectionHolding(const PeLayout& layout, std::uint64_t rva, std::uint64_t size) {
  for (const PeSection& s : layout.sections) {
    // The first comparison keeps the unsigned subtraction from wrapping for an address below the
    // section.
    if (rva >= s.virtual_address && Inside(rva - s.virtual_address, size, s.memory_size)) return &s;
  }
  return nullptr;
}

// Walks the base relocation table (already known to lie in the file) and either checks
// every entry or, with `image` given, applies it; a check that passed makes the walk that
// applies infallible.
PeImageFault RelocationsWalk(std::span<const std::uint8_t> table, const PeLayout& layout, std::uint8_t* image,
                             std::uint64_t delta) {
  std::size_t at = 0;
  while (at < table.size()) {
    if (table.size() - at < PE_RELOC_BLOCK_HEADER) return PeImageFault::RelocationBlock;
    const std::uint32_t page = LoadLe32(&table[at]);
    const std::uint32_t block = LoadLe32(&table[at + 4]);
    // The lower bound also makes the loop advance: a block size of 0 would leave `at` where it is
    // for ever. An even size keeps each 16-bit read inside the block, and the upper bound keeps
    // the block inside the table. A size of 12 is the 8-byte header and two entries.
    if (block < PE_RELOC_BLOCK_HEADER || block % 2 != 0 || block > table.size() - at) {
      return PeImageFault::RelocationBlock;
    }
    for (std::size_t e = at + PE_RELOC_BLOCK_HEADER; e < at + block; e += 2) {
      const std::uint16_t entry = LoadLe16(&table[e]);
      const std::uint16_t type = entry >> PE_RELOC_TYPE_SHIFT;
      // Entries of this type are padding that fills up a block; they patch nothing.
      if (type == PE_REL_BASED_ABSOLUTE) continue;
      if (type != PE_REL_BASED_DIR64) return PeImageFault::RelocationType;
      // For page 0x2000, entry 0xA018 splits into type 10 and offset 0x018, giving target 0x2018.
      // The sum is made in 64 bits, so a page close to 4 GiB cannot wrap round to a low address.
      const std::uint64_t target = static_cast<std::uint64_t>(page) + (entry & PE_RELOC_OFFSET_MASK);
      // All eight patched bytes must lie in one section, which keeps patches out of the headers
      // and the gaps between sections.
      if (SectionHolding(layout, target, sizeof(std::uint64_t)) == nullptr) return PeImageFault::RelocationTarget;
      // The checking pass has a null image and stops short of this write. The addition is modulo
      // 2^64, so a mapping below the linked base works as well. The table is read from the file,
      // so a patch landing on its mapped copy does not disturb the walk.
      if (image != nullptr) StoreLe64(image + target, LoadLe64(image + target) + delta);
    }
    at += block;
  }
  return PeImageFault::None;
}

// Gives the table's bytes in the file, or an empty span, which the walk accepts at once. The
// section is used without a null test because DirectoriesCheck recorded the table only after
// finding its section, so call this only after that check. With a section at RVA 0x3000 and raw
// offset 0x600, a table at RVA 0x3010 starts at file offset 0x610.
std::span<const std::uint8_t> RelocationTable(std::span<const std::uint8_t> file, const PeLayout& layout) {
  if (layout.relocations_size == 0) return {};
  const PeSection* s = SectionHolding(layout, layout.relocations, layout.relocations_size);
  const std::uint64_t within = layout.relocations - s->virtual_address;
  return file.subspan(s->raw_offset + within, layout.relocations_size);
}

// Needs header_size and image_size set in the layout, both alignments checked and the whole
// section table inside the file. Sections are appended in address order.
PeImageFault SectionsCheck(std::span<const std::uint8_t> file, std::size_t table, std::uint16_t count,
                           std::uint32_t sectionAlignment, std::uint32_t fileAlignment, PeLayout& layout) {
  // The lowest address the next section may take. Headers of 0x400 bytes with alignment 0x1000
  // give 0x1000; a section there of 0x1234 bytes moves it to 0x3000.
  std::uint64_t nextFree = AlignUp(layout.header_size, sectionAlignment);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* h = &file[table + i * PE_SECTION_HEADER_SIZE];
    PeSection s;
    const std::uint32_t virtualSize = LoadLe32(h + PE_SCN_VIRTUAL_SIZE);
    s.virtual_address = LoadLe32(h + PE_SCN_VIRTUAL_ADDRESS);
    const std::uint32_t rawSize = LoadLe32(h + PE_SCN_RAW_SIZE);
    s.raw_offset = LoadLe32(h + PE_SCN_RAW_OFFSET);
    s.characteristics = LoadLe32(h + PE_SCN_CHARACTERISTICS);
    // A zero virtual size means the section is exactly its raw data.
    s.memory_size = virtualSize != 0 ? virtualSize : rawSize;
    // Raw data is often padded beyond the virtual size, and the padding is not copied: virtual
    // 0x1234 with raw 0x1400 copies 0x1234 bytes. Virtual 0x3000 with raw 0x200 copies 0x200 and
    // leaves the rest zero.
    s.raw_size = rawSize < s.memory_size ? rawSize : s.memory_size;

    if (s.virtual_address % sectionAlignment != 0) return PeImageFault::Alignment;
    // The size is rounded up before the test, so the page-rounded range Load later protects also
    // ends inside the mapping.
    if (s.memory_size == 0 ||
        !Inside(s.virtual_address, AlignUp(s.memory_size, sectionAlignment), layout.image_size)) {
      return PeImageFault::SectionOutside;
    }
    // Sections follow the headers and each other in address order, none over another.
    if (s.virtual_address < nextFree) return PeImageFault::SectionOverlap;
    nextFree = s.virtual_address + AlignUp(s.memory_size, sectionAlignment);
    if (rawSize != 0) {
      if (s.raw_offset % fileAlignment != 0) return PeImageFault::Alignment;
      if (s.raw_offset < layout.header_size || !Inside(s.raw_offset, rawSize, file.size())) {
        return PeImageFault::SectionRawData;
      }
      // Raw data may come in a different order from the addresses, so each earlier section is
      // compared. Two ranges overlap when each starts before the other ends: 0x400-0x600 and
      // 0x600-0x800 only touch and pass.
      for (const PeSection& other : layout.sections) {
        if (other.raw_size != 0 && s.raw_offset < other.raw_offset + other.raw_size &&
            other.raw_offset < s.raw_offset + s.raw_size) {
          return PeImageFault::SectionRawData;
        }
      }
    }
    // Load picks one protection for each section and has no case for both flags together.
    if ((s.characteristics & PE_SCN_MEM_WRITE) != 0 && (s.characteristics & PE_SCN_MEM_EXECUTE) != 0) {
      return PeImageFault::WritableAndExecutable;
    }
    layout.sections.push_back(s);
  }
  return PeImageFault::None;
}

// Runs after SectionsCheck, because the relocation table is looked up among the sections. The
// caller has already made sure that `count` entries fit in the optional header.
PeImageFault DirectoriesCheck(std::span<const std::uint8_t> file, std::size_t directories, std::uint32_t count,
                              PeLayout& layout) {
  for (std::uint32_t d = 0; d < count; ++d) {
    const std::uint32_t rva = LoadLe32(&file[directories + d * PE_DIRECTORY_SIZE]);
    const std::uint32_t size = LoadLe32(&file[directories + d * PE_DIRECTORY_SIZE + 4]);
    // A directory is unused only when both fields are 0; an address without a size, or a size
    // without an address, is still examined.
    if (rva == 0 && size == 0) continue;
    switch (d) {
      case PE_DIR_IMPORT:
      case PE_DIR_BOUND_IMPORT:
      case PE_DIR_IAT:
      case PE_DIR_DELAY_IMPORT:
        return PeImageFault::Imports;
      case PE_DIR_TLS:
        return PeImageFault::Tls;
      case PE_DIR_SECURITY:
        continue;  // a file offset of signatures, never loaded
      default:
        break;
    }
    if (!Inside(rva, size, layout.image_size)) return PeImageFault::DirectoryOutside;
    if (d == PE_DIR_BASERELOC) {
      // Relocations are read from the file, so the table must lie in a section's raw data.
      const PeSection* s = SectionHolding(layout, rva, size);
      // Holding the table in memory is not enough, as the zero-filled tail has no bytes in the
      // file. With raw_size 0x200, a table of 0x10 bytes at 0x1F8 needs 0x208 and is refused.
      if (s == nullptr || !Inside(rva - s->virtual_address, size, s->raw_size)) return PeImageFault::DirectoryOutside;
      layout.relocations = rva;
      layout.relocations_size = size;
    }
  }
  return PeImageFault::None;
}

}  // namespace

// The switch has no default label, so a compiler that warns about unhandled enumerators points out
// a new fault without a text. The last return serves values outside the enumeration. The strings
// are literals and are not to be freed.
const char* PeImageFaultText(PeImageFault fault) {
  switch (fault) {
    case PeImageFault::None:
      return "the image is sound";
    case PeImageFault::NoDosHeader:
      return "no DOS header (MZ) at the start of the file";
    case PeImageFault::NoPeHeader:
      return "no PE signature where the DOS header points";
    case PeImageFault::NotAmd64:
      return "the machine is not x86-64 (AMD64)";
    case PeImageFault::NotExecutable:
      return "the file is not marked as an executable image";
    case PeImageFault::RelocationsStripped:
      return "the relocations were stripped, so the image cannot be moved";
    case PeImageFault::SectionCount:
      return "the section count is 0 or above 96";
    case PeImageFault::OptionalHeaderSize:
      return "the optional header does not fit its stated size or the file";
    case PeImageFault::NotPe32Plus:
      return "the optional header is not PE32+";
    case PeImageFault::NotDriver:
      return "the subsystem is not an EFI boot service driver (11)";
    case PeImageFault::Alignment:
      return "a section, file or image base alignment is not sound";
    case PeImageFault::ImageSize:
      return "the image size is 0, unaligned or too large";
    case PeImageFault::HeaderSize:
      return "the headers do not fit their stated size, the file or the image";
    case PeImageFault::DirectoryCount:
      return "more data directories than the optional header holds";
    case PeImageFault::DirectoryOutside:
      return "a data directory lies outside the image";
    case PeImageFault::Imports:
      return "the image imports symbols; an SMM driver may not";
    case PeImageFault::Tls:
      return "the image has thread-local storage";
    case PeImageFault::SectionOutside:
      return "a section is empty or lies outside the image";
    case PeImageFault::SectionOverlap:
      return "a section overlaps the headers or another section";
    case PeImageFault::SectionRawData:
      return "a section's file data lies outside the file or over other data";
    case PeImageFault::WritableAndExecutable:
      return "a section is both writable and executable";
    case PeImageFault::EntryPoint:
      return "the entry point is not in an executable section";
    case PeImageFault::RelocationBlock:
      return "a base relocation block is malformed";
    case PeImageFault::RelocationType:
      return "a base relocation is of a type other than DIR64";
    case PeImageFault::RelocationTarget:
      return "a base relocation patches bytes outside every section";
    case PeImageFault::MapFailed:
      return "the image could not be mapped into memory";
  }
  return "unknown fault";
}

// Reports the first fault met, in the order of the tests below. The layout is built locally and
// handed over at the end, so a refused file leaves the caller's untouched; `out` may be null when
// only the verdict matters.
PeImageFault PeImageCheck(std::span<const std::uint8_t> file, PeLayout* out) {
  // The size test comes first and covers both reads here: the magic at 0 and the four bytes at
  // 0x3C, which end exactly at 0x40.
  if (file.size() < PE_DOS_HEADER_SIZE || LoadLe16(&file[0]) != PE_DOS_MAGIC) return PeImageFault::NoDosHeader;
  const std::uint64_t pe = LoadLe32(&file[PE_DOS_LFANEW]);
  if (!Inside(pe, PE_SIGNATURE_SIZE + PE_COFF_HEADER_SIZE, file.size()) || LoadLe32(&file[pe]) != PE_SIGNATURE) {
    return PeImageFault::NoPeHeader;
  }
  const std::uint8_t* coff = &file[pe + PE_SIGNATURE_SIZE];
  if (LoadLe16(coff + PE_COFF_MACHINE) != PE_MACHINE_AMD64) return PeImageFault::NotAmd64;
  const std::uint16_t characteristics = LoadLe16(coff + PE_COFF_CHARACTERISTICS);
  if ((characteristics & PE_FILE_EXECUTABLE_IMAGE) == 0) return PeImageFault::NotExecutable;
  // Load takes whatever address mmap gives, so the image must be movable. Only this flag refuses
  // it; an image that merely has no relocation table passes.
  if ((characteristics & PE_FILE_RELOCS_STRIPPED) != 0) return PeImageFault::RelocationsStripped;
  const std::uint16_t sectionCount = LoadLe16(coff + PE_COFF_SECTION_COUNT);
  if (sectionCount == 0 || sectionCount > PE_MAX_SECTIONS) return PeImageFault::SectionCount;

  const std::uint64_t opt = pe + PE_SIGNATURE_SIZE + PE_COFF_HEADER_SIZE;
  const std::uint16_t optionalSize = LoadLe16(coff + PE_COFF_OPTIONAL_SIZE);
  // The fixed part ends with the directory count, at 108 to 112, so this minimum covers each fixed
  // field read below.
  if (optionalSize < PE_OPT_DIRECTORIES || !Inside(opt, optionalSize, file.size())) {
    return PeImageFault::OptionalHeaderSize;
  }
  const std::uint8_t* o = &file[opt];
  if (LoadLe16(o + PE_OPT_MAGIC) != PE_OPTIONAL_MAGIC_PE32_PLUS) return PeImageFault::NotPe32Plus;
  if (LoadLe16(o + PE_OPT_SUBSYSTEM) != PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) return PeImageFault::NotDriver;

  PeLayout layout;
  layout.image_base = LoadLe64(o + PE_OPT_IMAGE_BASE);
  layout.entry_point = LoadLe32(o + PE_OPT_ENTRY_POINT);
  layout.image_size = LoadLe32(o + PE_OPT_IMAGE_SIZE);
  layout.header_size = LoadLe32(o + PE_OPT_HEADER_SIZE);
  const std::uint32_t sectionAlignment = LoadLe32(o + PE_OPT_SECTION_ALIGNMENT);
  const std::uint32_t fileAlignment = LoadLe32(o + PE_OPT_FILE_ALIGNMENT);
  // Each section gets page protections of its own, so sections start on pages.
  if (!PowerOfTwo(sectionAlignment) || sectionAlignment < PAGE_SIZE || sectionAlignment > MAX_SECTION_ALIGNMENT ||
      !PowerOfTwo(fileAlignment) || fileAlignment < MIN_FILE_ALIGNMENT || fileAlignment > MAX_FILE_ALIGNMENT ||
      fileAlignment > sectionAlignment || layout.image_base % IMAGE_BASE_ALIGNMENT != 0) {
    return PeImageFault::Alignment;
  }
  // As the section alignment is at least a page, this also makes the image a whole number of
  // pages.
  if (layout.image_size == 0 || layout.image_size % sectionAlignment != 0 || layout.image_size > PE_MAX_IMAGE_SIZE) {
    return PeImageFault::ImageSize;
  }
  const std::uint32_t directoryCount = LoadLe32(o + PE_OPT_DIRECTORY_COUNT);
  // The count is bounded first, which keeps the product small: 16 directories take 128 bytes and
  // need an optional header of 240.
  if (directoryCount > PE_MAX_DIRECTORIES || PE_OPT_DIRECTORIES + directoryCount * PE_DIRECTORY_SIZE > optionalSize) {
    return PeImageFault::DirectoryCount;
  }
  // The section table follows the optional header's stated size, not the last directory, so a
  // header larger than its directories still leads to the right place.
  const std::uint64_t table = opt + optionalSize;
  const std::uint64_t headersEnd = table + std::uint64_t{sectionCount} * PE_SECTION_HEADER_SIZE;
  // Together these put the section table within the stated headers and the headers within the
  // file, on which SectionsCheck's reads and Load's header copy depend.
  if (layout.header_size < headersEnd || layout.header_size > file.size() ||
      layout.header_size >= layout.image_size) {
    return PeImageFault::HeaderSize;
  }

  if (PeImageFault f = SectionsCheck(file, table, sectionCount, sectionAlignment, fileAlignment, layout);
      f != PeImageFault::None) {
    return f;
  }
  if (PeImageFault f = DirectoriesCheck(file, opt + PE_OPT_DIRECTORIES, directoryCount, layout);
      f != PeImageFault::None) {
    return f;
  }
  const PeSection* code = SectionHolding(layout, layout.entry_point, 1);
  if (layout.entry_point == 0 || code == nullptr || (code->characteristics & PE_SCN_MEM_EXECUTE) == 0) {
    return PeImageFault::EntryPoint;
  }
  // The null image makes this a dry run over the same table and sections Load will use.
  if (PeImageFault f = RelocationsWalk(RelocationTable(file, layout), layout, nullptr, 0); f != PeImageFault::None) {
    return f;
  }
  if (out != nullptr) *out = std::move(layout);
  return PeImageFault::None;
}

// Takes over the mapping: `base` must come from mmap with exactly `size` bytes, because the
// destructor unmaps that range.
PeImage::PeImage(std::uint8_t* base, std::size_t size, PeLayout layout)
    : base_(base), size_(size), layout_(std::move(layout)) {}

PeImage::~PeImage() { munmap(base_, size_); }

// `fault` must not be null, as it is written on success too. The file's bytes are copied, so they
// need not outlive the call.
std::unique_ptr<PeImage> PeImage::Load(std::span<const std::uint8_t> file, PeImageFault* fault) {
  PeLayout layout;
  *fault = PeImageCheck(file, &layout);
  if (*fault != PeImageFault::None) return nullptr;

  // Anonymous pages start zeroed, which supplies the sections' tails and the gaps. They are
  // writable for the copies and patches, and not yet executable.
  void* mapped = mmap(nullptr, layout.image_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    *fault = PeImageFault::MapFailed;
    return nullptr;
  }
  auto* base = static_cast<std::uint8_t*>(mapped);
  // The owner exists before anything else is done, so a later failure return unmaps the pages.
  std::unique_ptr<PeImage> image(new PeImage(base, layout.image_size, std::move(layout)));
  // The local layout has been moved from and its section list is gone; the steps below read the
  // image's own.
  const PeLayout& l = image->layout_;
  std::memcpy(base, file.data(), l.header_size);
  for (const PeSection& s : l.sections) {
    std::memcpy(base + s.virtual_address, file.data() + s.raw_offset, s.raw_size);
  }
  // Must precede the mprotect calls, since patches may lie in code or read-only data. The result
  // is ignored because the check walked the same entries. Linked at 0x10000000 and mapped at
  // 0x7F0000200000, the delta is 0x7EFFF0200000, so a stored 0x10001018 becomes 0x7F0000201018.
  RelocationsWalk(RelocationTable(file, l), l, base, reinterpret_cast<std::uintptr_t>(base) - l.image_base);

  // Headers and the gaps between sections stay read-only; each section then gets its own.
  bool protectedAll = mprotect(base, l.image_size, PROT_READ) == 0;
  for (const PeSection& s : l.sections) {
    const int protection = (s.characteristics & PE_SCN_MEM_EXECUTE) != 0 ? PROT_READ | PROT_EXEC
                           : (s.characteristics & PE_SCN_MEM_WRITE) != 0 ? PROT_READ | PROT_WRITE
                                                                         : PROT_READ;
    // mprotect works on whole pages, so 0x1234 bytes are protected as 0x2000. After one failure
    // the remaining calls are skipped.
    protectedAll =
        protectedAll && mprotect(base + s.virtual_address, AlignUp(s.memory_size, PAGE_SIZE), protection) == 0;
  }
  if (!protectedAll) {
    *fault = PeImageFault::MapFailed;
    return nullptr;
  }
  return image;
}

// The address is valid only while this PeImage lives; the check has placed it in an executable
// section.
EFI_IMAGE_ENTRY_POINT PeImage::Entry() const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base_ + layout_.entry_point);
}

}  // namespace host
