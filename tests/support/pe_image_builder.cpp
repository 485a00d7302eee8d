#include "tests/support/pe_image_builder.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace fixture {
namespace {

constexpr std::size_t PE_OFFSET = 0x80;
constexpr std::size_t OPTIONAL_SIZE = 112 + 16 * 8;
constexpr std::uint32_t RELOC_SCN = 0x42000040;  // readable, discardable data

std::uint32_t AlignUp(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

std::vector<std::uint8_t> RelocationTable(const std::vector<PeRelocation>& relocations) {
  std::vector<std::uint8_t> table;
  std::size_t i = 0;
  while (i < relocations.size()) {
    const std::uint32_t page = relocations[i].rva & ~0xFFFu;
    const std::size_t start = table.size();
    table.resize(start + 8);
    for (; i < relocations.size() && (relocations[i].rva & ~0xFFFu) == page; ++i) {
      const auto entry = static_cast<std::uint16_t>((relocations[i].type << 12) | (relocations[i].rva & 0xFFF));
      table.push_back(static_cast<std::uint8_t>(entry));
      table.push_back(static_cast<std::uint8_t>(entry >> 8));
    }
    if ((table.size() - start) % 4 != 0) table.resize(table.size() + 2);  // an ABSOLUTE entry pads
    StoreLe32(&table[start], page);
    StoreLe32(&table[start + 4], static_cast<std::uint32_t>(table.size() - start));
  }
  return table;
}

}  // namespace

PeImageSpec::PeImageSpec() {
  std::vector<std::uint8_t> data(16, 0);
  StoreLe64(data.data(), image_base + 0x3010);
  sections = {
      {".text", 0x1000, 0, {0x48, 0x89, 0xD0, 0xC3}, PE_SCN_CODE_RX},
      {".rdata", 0x2000, 0, {'r', 'e', 'a', 'd', 'o', 'n', 'l', 'y'}, PE_SCN_DATA_R},
      {".data", 0x3000, 0x100, data, PE_SCN_DATA_RW},
  };
  relocations = {{0x3000, 10}};
}

std::vector<std::uint8_t> PeImageBuild(const PeImageSpec& spec, PeOffsets* offsets) {
  std::vector<PeSectionSpec> sections = spec.sections;
  std::array<std::array<std::uint32_t, 2>, 16> directories = spec.directories;
  if (spec.reloc_section) {
    std::uint32_t next = 0x1000;
    for (const PeSectionSpec& s : sections) {
      const std::uint32_t size = s.virtual_size != 0 ? s.virtual_size : static_cast<std::uint32_t>(s.data.size());
      next = std::max(next, AlignUp(std::uint64_t{s.virtual_address} + size, spec.section_alignment));
    }
    std::vector<std::uint8_t> table = RelocationTable(spec.relocations);
    directories[5] = {next, static_cast<std::uint32_t>(table.size())};
    sections.push_back({".reloc", next, 0, std::move(table), RELOC_SCN});
  }

  const std::size_t table = PE_OFFSET + 4 + 20 + OPTIONAL_SIZE;
  const std::uint32_t headerSize = AlignUp(table + 40 * sections.size(), spec.file_alignment);
  std::uint32_t imageSize = AlignUp(headerSize, spec.section_alignment);
  std::vector<std::uint8_t> file(headerSize, 0);
  std::vector<std::uint32_t> rawOffsets;
  for (const PeSectionSpec& s : sections) {
    rawOffsets.push_back(static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), s.data.begin(), s.data.end());
    file.resize(AlignUp(file.size(), spec.file_alignment), 0);
    const std::uint32_t size = s.virtual_size != 0 ? s.virtual_size : static_cast<std::uint32_t>(s.data.size());
    imageSize = std::max(imageSize, AlignUp(std::uint64_t{s.virtual_address} + size, spec.section_alignment));
  }

  std::uint8_t* f = file.data();
  StoreLe16(f, 0x5A4D);
  StoreLe32(f + 0x3C, PE_OFFSET);
  std::uint8_t* pe = f + PE_OFFSET;
  StoreLe32(pe, 0x00004550);
  StoreLe16(pe + 4, spec.machine);
  StoreLe16(pe + 6, static_cast<std::uint16_t>(sections.size()));
  StoreLe16(pe + 20, static_cast<std::uint16_t>(OPTIONAL_SIZE));
  StoreLe16(pe + 22, spec.characteristics);
  std::uint8_t* o = pe + 24;
  StoreLe16(o, spec.magic);
  StoreLe32(o + 16, spec.entry_point);
  StoreLe64(o + 24, spec.image_base);
  StoreLe32(o + 32, spec.section_alignment);
  StoreLe32(o + 36, spec.file_alignment);
  StoreLe32(o + 56, imageSize);
  StoreLe32(o + 60, headerSize);
  StoreLe16(o + 68, spec.subsystem);
  StoreLe32(o + 108, spec.directory_count);
  for (std::size_t d = 0; d < directories.size(); ++d) {
    StoreLe32(o + 112 + 8 * d, directories[d][0]);
    StoreLe32(o + 112 + 8 * d + 4, directories[d][1]);
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::uint8_t* h = f + table + 40 * i;
    const PeSectionSpec& s = sections[i];
    std::copy_n(s.name.begin(), std::min<std::size_t>(s.name.size(), 8), h);
    StoreLe32(h + 8, s.virtual_size != 0 ? s.virtual_size : static_cast<std::uint32_t>(s.data.size()));
    StoreLe32(h + 12, s.virtual_address);
    StoreLe32(h + 16, AlignUp(s.data.size(), spec.file_alignment));
    StoreLe32(h + 20, s.data.empty() ? 0 : rawOffsets[i]);
    StoreLe32(h + 36, s.characteristics);
  }
  if (offsets != nullptr) *offsets = {PE_OFFSET, PE_OFFSET + 24, table};
  return file;
}

}  // namespace fixture
