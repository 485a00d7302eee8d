// Builds small PE32+ images byte by byte for the loader's tests: a DOS header, the PE
// headers, a section table and the sections' data, each field written on its own so a
// case can break exactly one. The builder knows the format on its own; it calls none of
// the loader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct PeSectionSpec {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;  // 0: the size of `data`
  std::vector<std::uint8_t> data;  // the raw data, padded to the file alignment
  std::uint32_t characteristics = 0;
};

struct PeRelocation {
  std::uint32_t rva = 0;
  std::uint16_t type = 10;  // PE_REL_BASED_DIR64
};

inline constexpr std::uint32_t PE_SCN_CODE_RX = 0x60000020;
inline constexpr std::uint32_t PE_SCN_DATA_RW = 0xC0000040;
inline constexpr std::uint32_t PE_SCN_DATA_R = 0x40000040;

// Defaults: a sound driver image of four sections at 0x1000 apart, based at 0x140000000:
//   .text  (RX) code that returns its second argument: mov rax, rdx; ret
//   .rdata (R)  8 bytes of text
//   .data  (RW) a pointer to .data+0x10 (with its DIR64 relocation), 0x100 bytes in memory
//   .reloc (R)  the base relocation table built from `relocations`
struct PeImageSpec {
  PeImageSpec();

  std::uint16_t machine = 0x8664;
  std::uint16_t characteristics = 0x0022;  // executable, large-address aware
  std::uint16_t magic = 0x20B;
  std::uint16_t subsystem = 11;
  std::uint64_t image_base = 0x140000000;
  std::uint32_t section_alignment = 0x1000;
  std::uint32_t file_alignment = 0x200;
  std::uint32_t entry_point = 0x1000;
  std::uint32_t directory_count = 16;
  std::array<std::array<std::uint32_t, 2>, 16> directories{};  // (RVA, size); 5 is set by the builder
  std::vector<PeSectionSpec> sections;
  std::vector<PeRelocation> relocations;
  bool reloc_section = true;  // append .reloc holding the table and point directory 5 at it
};

// Where the builder put the headers, so a case can patch a field PeImageSpec does not hold.
struct PeOffsets {
  std::size_t pe = 0;        // "PE\0\0"
  std::size_t optional = 0;  // the optional header
  std::size_t sections = 0;  // the section table
};

std::vector<std::uint8_t> PeImageBuild(const PeImageSpec& spec, PeOffsets* offsets = nullptr);

}  // namespace fixture
