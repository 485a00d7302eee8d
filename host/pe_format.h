// The byte layout of a PE32+ image, as far as the loader reads it and the tests' image
// builder writes it: the DOS stub's pointer, the COFF and optional headers, the data
// directories, the section table and the base relocation blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr std::size_t PE_DOS_HEADER_SIZE = 0x40;
inline constexpr std::size_t PE_DOS_LFANEW = 0x3C;
inline constexpr std::uint16_t PE_DOS_MAGIC = 0x5A4D;      // "MZ"
inline constexpr std::uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
inline constexpr std::size_t PE_SIGNATURE_SIZE = 4;

// The COFF file header, right after the signature.
inline constexpr std::size_t PE_COFF_HEADER_SIZE = 20;
inline constexpr std::size_t PE_COFF_MACHINE = 0;
inline constexpr std::size_t PE_COFF_SECTION_COUNT = 2;
inline constexpr std::size_t PE_COFF_OPTIONAL_SIZE = 16;
inline constexpr std::size_t PE_COFF_CHARACTERISTICS = 18;
inline constexpr std::uint16_t PE_MACHINE_AMD64 = 0x8664;
inline constexpr std::uint16_t PE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr std::uint16_t PE_FILE_EXECUTABLE_IMAGE = 0x0002;

// The PE32+ optional header, right after the COFF header.
inline constexpr std::size_t PE_OPT_MAGIC = 0;
inline constexpr std::size_t PE_OPT_ENTRY_POINT = 16;
inline constexpr std::size_t PE_OPT_IMAGE_BASE = 24;
inline constexpr std::size_t PE_OPT_SECTION_ALIGNMENT = 32;
inline constexpr std::size_t PE_OPT_FILE_ALIGNMENT = 36;
inline constexpr std::size_t PE_OPT_IMAGE_SIZE = 56;
inline constexpr std::size_t PE_OPT_HEADER_SIZE = 60;
inline constexpr std::size_t PE_OPT_SUBSYSTEM = 68;
inline constexpr std::size_t PE_OPT_DIRECTORY_COUNT = 108;
inline constexpr std::size_t PE_OPT_DIRECTORIES = 112;  // also the size of the fixed part
inline constexpr std::uint16_t PE_OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
inline constexpr std::uint16_t PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;

// Data directories: (RVA, size) pairs, by index.
inline constexpr std::size_t PE_DIRECTORY_SIZE = 8;
inline constexpr std::uint32_t PE_MAX_DIRECTORIES = 16;
enum PeDirectory : std::uint32_t {
  PE_DIR_IMPORT = 1,
  PE_DIR_SECURITY = 4,
  PE_DIR_BASERELOC = 5,
  PE_DIR_TLS = 9,
  PE_DIR_BOUND_IMPORT = 11,
  PE_DIR_IAT = 12,
  PE_DIR_DELAY_IMPORT = 13,
};

// A section header.
inline constexpr std::size_t PE_SECTION_HEADER_SIZE = 40;
inline constexpr std::size_t PE_SCN_NAME_SIZE = 8;
inline constexpr std::size_t PE_SCN_VIRTUAL_SIZE = 8;
inline constexpr std::size_t PE_SCN_VIRTUAL_ADDRESS = 12;
inline constexpr std::size_t PE_SCN_RAW_SIZE = 16;
inline constexpr std::size_t PE_SCN_RAW_OFFSET = 20;
inline constexpr std::size_t PE_SCN_CHARACTERISTICS = 36;
inline constexpr std::uint32_t PE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr std::uint32_t PE_SCN_MEM_WRITE = 0x80000000;

// A base relocation block: page RVA, block size, then 16-bit entries (type << 12 | offset).
inline constexpr std::size_t PE_RELOC_BLOCK_HEADER = 8;
inline constexpr unsigned PE_RELOC_TYPE_SHIFT = 12;
inline constexpr std::uint16_t PE_RELOC_OFFSET_MASK = 0x0FFF;
inline constexpr std::uint16_t PE_REL_BASED_ABSOLUTE = 0;
inline constexpr std::uint16_t PE_REL_BASED_DIR64 = 10;

}  // namespace host
