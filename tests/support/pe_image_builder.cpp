/*
 * Builds a PE image in memory from a spec, so a test can shape each header field and section.
 * PeImageBuild first appends a relocation section if asked, then lays the section data out behind
 * the headers, and writes the headers last, when the offsets and sizes are known. Most header
 * values go in unchecked, so a spec can describe a malformed image as well.
 */
#include "tests/support/pe_image_builder.h"

#include <algorithm>

#include "host/pe_format.h"
#include "platform/little_endian.h"

namespace fixture {
namespace {

using namespace host;

constexpr std::size_t PE_OFFSET = 0x80;
// Reserves space for the full set of directories, whatever directory_count the spec puts in the
// header.
constexpr std::size_t OPTIONAL_SIZE = PE_OPT_DIRECTORIES + PE_MAX_DIRECTORIES * PE_DIRECTORY_SIZE;
constexpr std::uint32_t RELOC_SCN = 0x42000040;  // readable, discardable data
constexpr std::uint32_t PAGE_MASK = ~std::uint32_t{0xFFF};

// The sum is formed in 64 bits so it cannot wrap near the 32-bit limit; 0x3100 aligned to 0x1000
// gives 0x4000. The alignment must not be 0.
std::uint32_t AlignUp(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

std::uint32_t MemorySize(const PeSectionSpec& s) {
  return s.virtual_size != 0 ? s.virtual_size : static_cast<std::uint32_t>(s.data.size());
}

// One block per page, in the order given; a block of an odd entry count gets an ABSOLUTE
// entry so the next block starts on 32 bits.
std::vector<std::uint8_t> RelocationTable(const std::vector<PeRelocation>& relocations) {
  std::vector<std::uint8_t> table;
  std::size_t i = 0;
  while (i < relocations.size()) {
    const std::uint32_t page = relocations[i].rva & PAGE_MASK;
    const std::size_t start = table.size();
    // The block's size is unknown until its entries are in, so the header is reserved here and
    // filled in afterwards, by index because growing the vector may move it.
    table.resize(start + PE_RELOC_BLOCK_HEADER);
    // Input is not sorted: a page that comes up again after another one opens a second block.
    for (; i < relocations.size() && (relocations[i].rva & PAGE_MASK) == page; ++i) {
      // The type sits above the 12-bit page offset, so a DIR64 entry (type 10) at 0x3008 becomes
      // 0xA008 in the block of page 0x3000.
      const auto entry = static_cast<std::uint16_t>((relocations[i].type << PE_RELOC_TYPE_SHIFT) |
                                                    (relocations[i].rva & ~PAGE_MASK));
      table.push_back(static_cast<std::uint8_t>(entry));
      table.push_back(static_cast<std::uint8_t>(entry >> 8));
    }
    if ((table.size() - start) % 4 != 0) table.resize(table.size() + 2);
    StoreLe32(&table[start], page);
    StoreLe32(&table[start + 4], static_cast<std::uint32_t>(table.size() - start));
  }
  return table;
}

}  // namespace

// The default .data begins with a pointer to image_base + 0x3010, just past its 16 file bytes but
// within its 0x100 bytes of memory, and the one relocation covers that pointer. It is computed
// here, so changing image_base later does not update it.
PeImageSpec::PeImageSpec() {
  std::vector<std::uint8_t> data(16, 0);
  StoreLe64(data.data(), image_base + 0x3010);
  sections = {
      {".text", 0x1000, 0, {0x48, 0x89, 0xD0, 0xC3}, PE_SCN_CODE_RX},
      {".rdata", 0x2000, 0, {'r', 'e', 'a', 'd', 'o', 'n', 'l', 'y'}, PE_SCN_DATA_R},
      {".data", 0x3000, 0x100, data, PE_SCN_DATA_RW},
  };
  relocations = {{0x3000, PE_REL_BASED_DIR64}};
}

std::vector<std::uint8_t> PeImageBuild(const PeImageSpec& spec, PeOffsets* offsets) {
  std::vector<PeSectionSpec> sections = spec.sections;
  std::array<std::array<std::uint32_t, 2>, 16> directories = spec.directories;
  if (spec.reloc_section) {
    // Places the new section above the highest end of the others, whatever their order. With .data
    // at 0x3000 taking 0x100 bytes and an alignment of 0x1000, it lands at 0x4000.
    std::uint32_t next = spec.section_alignment;
    for (const PeSectionSpec& s : sections) {
      next = std::max(next, AlignUp(std::uint64_t{s.virtual_address} + MemorySize(s), spec.section_alignment));
    }
    std::vector<std::uint8_t> table = RelocationTable(spec.relocations);
    // Replaces any relocation directory from the spec, and reads the table's size before the table
    // is moved away below.
    directories[PE_DIR_BASERELOC] = {next, static_cast<std::uint32_t>(table.size())};
    sections.push_back({".reloc", next, 0, std::move(table), RELOC_SCN});
  }

  const std::size_t optional = PE_OFFSET + PE_SIGNATURE_SIZE + PE_COFF_HEADER_SIZE;
  const std::size_t table = optional + OPTIONAL_SIZE;
  // Counts the section headers, so it has to follow the adding of .reloc.
  const std::uint32_t headerSize = AlignUp(table + PE_SECTION_HEADER_SIZE * sections.size(), spec.file_alignment);
  std::uint32_t imageSize = AlignUp(headerSize, spec.section_alignment);
  std::vector<std::uint8_t> file(headerSize, 0);
  std::vector<std::uint32_t> rawOffsets;
  for (const PeSectionSpec& s : sections) {
    // Data lies in the file in the order of the list, not by address; each start is aligned
    // because the headers and every earlier section were padded.
    rawOffsets.push_back(static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), s.data.begin(), s.data.end());
    file.resize(AlignUp(file.size(), spec.file_alignment), 0);
    imageSize =
        std::max(imageSize, AlignUp(std::uint64_t{s.virtual_address} + MemorySize(s), spec.section_alignment));
  }

  // Taken after the last resize, since growing the vector could have left an earlier pointer
  // dangling.
  std::uint8_t* f = file.data();
  StoreLe16(f, PE_DOS_MAGIC);
  StoreLe32(f + PE_DOS_LFANEW, PE_OFFSET);
  StoreLe32(f + PE_OFFSET, PE_SIGNATURE);
  std::uint8_t* coff = f + PE_OFFSET + PE_SIGNATURE_SIZE;
  StoreLe16(coff + PE_COFF_MACHINE, spec.machine);
  StoreLe16(coff + PE_COFF_SECTION_COUNT, static_cast<std::uint16_t>(sections.size()));
  StoreLe16(coff + PE_COFF_OPTIONAL_SIZE, static_cast<std::uint16_t>(OPTIONAL_SIZE));
  StoreLe16(coff + PE_COFF_CHARACTERISTICS, spec.characteristics);
  std::uint8_t* o = f + optional;
  StoreLe16(o + PE_OPT_MAGIC, spec.magic);
  StoreLe32(o + PE_OPT_ENTRY_POINT, spec.entry_point);
  StoreLe64(o + PE_OPT_IMAGE_BASE, spec.image_base);
  StoreLe32(o + PE_OPT_SECTION_ALIGNMENT, spec.section_alignment);
  StoreLe32(o + PE_OPT_FILE_ALIGNMENT, spec.file_alignment);
  StoreLe32(o + PE_OPT_IMAGE_SIZE, imageSize);
  StoreLe32(o + PE_OPT_HEADER_SIZE, headerSize);
  StoreLe16(o + PE_OPT_SUBSYSTEM, spec.subsystem);
  StoreLe32(o + PE_OPT_DIRECTORY_COUNT, spec.directory_count);
  for (std::size_t d = 0; d < directories.size(); ++d) {
    StoreLe32(o + PE_OPT_DIRECTORIES + PE_DIRECTORY_SIZE * d, directories[d][0]);
    StoreLe32(o + PE_OPT_DIRECTORIES + PE_DIRECTORY_SIZE * d + 4, directories[d][1]);
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::uint8_t* h = f + table + PE_SECTION_HEADER_SIZE * i;
    const PeSectionSpec& s = sections[i];
    // A name that fills the field has no terminator; a shorter one is padded by the zeros the file
    // was created with.
    std::copy_n(s.name.begin(), std::min(s.name.size(), PE_SCN_NAME_SIZE), h);
    StoreLe32(h + PE_SCN_VIRTUAL_SIZE, MemorySize(s));
    StoreLe32(h + PE_SCN_VIRTUAL_ADDRESS, s.virtual_address);
    StoreLe32(h + PE_SCN_RAW_SIZE, AlignUp(s.data.size(), spec.file_alignment));
    // A section without data gets offset 0 along with its raw size of 0, so it exists only in
    // memory.
    StoreLe32(h + PE_SCN_RAW_OFFSET, s.data.empty() ? 0 : rawOffsets[i]);
    StoreLe32(h + PE_SCN_CHARACTERISTICS, s.characteristics);
  }
  if (offsets != nullptr) *offsets = {PE_OFFSET, optional, table};
  return file;
}

}  // namespace fixture
