/*
 * Builds small PE32+ driver images in memory, loads them into this process and checks where the
 * bytes land, how the pages are protected and which images are refused. Sound images go through
 * PeImage::Load and are read back from the mapping's base, with /proc/self/maps as an independent
 * witness for the protections, so the tests need Linux. Refusals come from a table whose rows
 * change either the spec or the built bytes and name the fault that PeImageCheck and PeImage::Load
 * must both report. Addresses such as 0x1000, 0x2000 and 0x3000 follow the fixture's default
 * layout of code, read-only data and .data.
 */
#include "host/pe_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "tests/support/pe_image_builder.h"

namespace host {
namespace {

using fixture::PeImageBuild;
using fixture::PeImageSpec;
using fixture::PeOffsets;
using Bytes = std::vector<std::uint8_t>;

// The protection of the mapping that holds `address`, as /proc/self/maps spells it ("r-xp").
std::string ProtectionAt(const void* address) {
  // The address is only compared as a number and not read through, so a caller may ask about
  // memory that has already been unmapped.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    // Four permission characters and the terminator; the width in "%4s" keeps sscanf inside these
    // five bytes.
    char perms[5] = {};
    // A mapping's end is exclusive. With 1000-2000 and 2000-3000, address 0x2000 belongs to the
    // second line, which matters here because sections start exactly on such borders.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && at >= start && at < end) {
      return perms;
    }
  }
  return "unmapped";
}

// Translates section flags into the spelling ProtectionAt returns. Execute is tested before write,
// so a section with both would be expected as "r-xp"; no loaded image gets that far, since the
// loader refuses the combination with WritableAndExecutable. The final "p" stands for a private
// mapping.
std::string ExpectedProtection(const PeSection& s) {
  if ((s.characteristics & PE_SCN_MEM_EXECUTE) != 0) return "r-xp";
  if ((s.characteristics & PE_SCN_MEM_WRITE) != 0) return "rw-p";
  return "r--p";
}

// Loads an image that is meant to be sound and records the fault's text if it is not. It uses
// EXPECT because gtest's ASSERT macros need a function returning void, so a null image can come
// back and each caller asserts on it before using it.
std::unique_ptr<PeImage> LoadOrFail(const Bytes& file) {
  PeImageFault fault = PeImageFault::None;
  std::unique_ptr<PeImage> image = PeImage::Load(file, &fault);
  EXPECT_EQ(fault, PeImageFault::None) << PeImageFaultText(fault);
  return image;
}

TEST(PeLoader, MapsEachSectionWithItsProtectionAndRelocatesItsPointers) {
  PeImageSpec spec;
  const Bytes file = PeImageBuild(spec);
  std::unique_ptr<PeImage> image = LoadOrFail(file);
  ASSERT_NE(image, nullptr);
  std::uint8_t* base = image->Base();

  // The pointer in .data was linked for 0x140000000 and must now point into this mapping.
  EXPECT_EQ(LoadLe64(base + 0x3000), reinterpret_cast<std::uintptr_t>(base) + 0x3010);
  // Compares the eight letters only, without the literal's terminator.
  EXPECT_EQ(0, std::memcmp(base + 0x2000, "readonly", 8));
  // Memory past a section's raw data reads as zero, whatever the file holds there.
  EXPECT_THAT(Bytes(base + 0x3010, base + 0x3100), ::testing::Each(0));
  EXPECT_EQ(ProtectionAt(base), "r--p");  // the headers
  for (const PeSection& s : image->Layout().sections) {
    EXPECT_EQ(ProtectionAt(base + s.virtual_address), ExpectedProtection(s)) << std::hex << s.virtual_address;
  }
  // The entry is an address inside this mapping, the base plus the entry RVA 0x1000, and not the
  // address the image was linked for.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(image->Entry()), base + 0x1000);
}

TEST(PeLoader, EntryIsCalledWithTheMicrosoftConvention) {
  // The fixture's entry returns its second argument: the system table an SMM core passes.
  std::unique_ptr<PeImage> image = LoadOrFail(PeImageBuild(PeImageSpec{}));
  ASSERT_NE(image, nullptr);
  int table = 0;
  // In the Microsoft x64 convention the second argument travels in RDX, in the System V one in
  // RSI. The address of `table` therefore comes back only if the type of Entry() makes the
  // compiler use the former. The int merely supplies a unique address to pass as the system table.
  const EFI_STATUS returned = image->Entry()(nullptr, reinterpret_cast<EFI_SYSTEM_TABLE*>(&table));
  EXPECT_EQ(returned, reinterpret_cast<std::uintptr_t>(&table));
}

TEST(PeLoader, MappingIsGoneWhenTheImageIs) {
  std::unique_ptr<PeImage> image = LoadOrFail(PeImageBuild(PeImageSpec{}));
  ASSERT_NE(image, nullptr);
  // Taken before the reset, because the image can no longer be asked for its base afterwards.
  const std::uint8_t* data = image->Base() + 0x3000;
  image.reset();
  EXPECT_EQ(ProtectionAt(data), "unmapped");
}

// One way to spoil a sound image. A `spec` change goes in before the build, so the builder lays
// the image out around it; a `patch` overwrites finished bytes, which allows values that
// contradict the rest of the file. Either may be null, and the test skips an empty one. `fault` is
// the exact reason expected, so a row also fails when the image is refused for something else.
struct BrokenCase {
  const char* name;
  std::function<void(PeImageSpec&)> spec;               // a change to the sound spec
  std::function<void(Bytes&, const PeOffsets&)> patch;  // then a change to its bytes
  PeImageFault fault;
};

// These writers do no bounds check of their own: `at` must leave room for the whole value inside
// `f`. Patches that shorten the file therefore do their writes first.
void Put16(Bytes& f, std::size_t at, std::uint16_t v) { StoreLe16(&f[at], v); }
void Put32(Bytes& f, std::size_t at, std::uint32_t v) { StoreLe32(&f[at], v); }
// A field of the n-th section header, of the COFF header and of the optional header.
std::size_t Scn(const PeOffsets& o, std::size_t n, std::size_t field) {
  return o.sections + PE_SECTION_HEADER_SIZE * n + field;
}
// PeOffsets gives the place of the PE signature, and the COFF header starts right behind it.
std::size_t Coff(const PeOffsets& o, std::size_t field) { return o.pe + PE_SIGNATURE_SIZE + field; }
std::size_t Opt(const PeOffsets& o, std::size_t field) { return o.optional + field; }
// `field` is 0 for the directory's RVA and 4 for its size. The 16-bit and 32-bit writers above
// take the resulting file offset.
std::size_t Dir(const PeOffsets& o, std::size_t index, std::size_t field) {
  return o.optional + PE_OPT_DIRECTORIES + PE_DIRECTORY_SIZE * index + field;
}
// Captures by value, since the returned function runs long after the arguments of this call are
// gone.
std::function<void(PeImageSpec&)> WithDirectory(std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
  return [=](PeImageSpec& s) { s.directories[index] = {rva, size}; };
}
// The size field of the first base relocation block, in .reloc (the fourth section).
std::function<void(Bytes&, const PeOffsets&)> WithFirstBlockSize(std::uint32_t size) {
  // A relocation block opens with its page RVA, followed at offset 4 by the size of the whole
  // block including that 8-byte header. The block is found through .reloc's raw offset as written
  // in the file, so the patch follows the section wherever the builder puts it. It needs a spec
  // that still has a .reloc section.
  return [=](Bytes& f, const PeOffsets& o) { Put32(f, LoadLe32(&f[Scn(o, 3, PE_SCN_RAW_OFFSET)]) + 4, size); };
}
// Used for a directory whose range ends at 0x4000 + 0x2000 = 0x6000, so that the refusal comes
// from the bounds and not from the separate faults for imports and TLS.
constexpr std::uint32_t PE_DIR_DEBUG = 6;
constexpr std::size_t SCN_VSIZE = PE_SCN_VIRTUAL_SIZE, SCN_VA = PE_SCN_VIRTUAL_ADDRESS,
                      SCN_RAW_SIZE = PE_SCN_RAW_SIZE, SCN_RAW = PE_SCN_RAW_OFFSET;

// Each name becomes part of a gtest name, so it has to be unique and made of letters, digits or
// underscores. The "Wraps" rows pick values whose 32-bit sum would come out small: .data at 0x3000
// with size 0xFFFFFFFF ends at 0x2FFF when the carry is lost, which would look like it fits. Such
// rows fail if the loader adds offsets and sizes without widening them or testing for overflow.
const BrokenCase BROKEN_CASES[] = {
    {"EmptyFile", nullptr, [](Bytes& f, const PeOffsets&) { f.clear(); }, PeImageFault::NoDosHeader},
    {"NoMz", nullptr, [](Bytes& f, const PeOffsets&) { f[1] = 'X'; }, PeImageFault::NoDosHeader},
    {"LfanewPastFile", nullptr,
     [](Bytes& f, const PeOffsets&) { Put32(f, PE_DOS_LFANEW, static_cast<std::uint32_t>(f.size())); },
     PeImageFault::NoPeHeader},
    {"LfanewWraps", nullptr, [](Bytes& f, const PeOffsets&) { Put32(f, PE_DOS_LFANEW, 0xFFFFFFFF); },
     PeImageFault::NoPeHeader},
    {"CoffHeaderCutByEndOfFile", nullptr,
     [](Bytes& f, const PeOffsets&) { f.resize(LoadLe32(&f[PE_DOS_LFANEW]) + 12); }, PeImageFault::NoPeHeader},
    {"BadSignature", nullptr, [](Bytes& f, const PeOffsets& o) { f[o.pe + 1] = 'X'; }, PeImageFault::NoPeHeader},
    {"MachineI386", [](PeImageSpec& s) { s.machine = 0x014C; }, nullptr, PeImageFault::NotAmd64},
    {"NotExecutable", [](PeImageSpec& s) { s.characteristics = 0x0020; }, nullptr, PeImageFault::NotExecutable},
    {"RelocsStripped", [](PeImageSpec& s) { s.characteristics = 0x0023; }, nullptr,
     PeImageFault::RelocationsStripped},
    {"NoSections", nullptr, [](Bytes& f, const PeOffsets& o) { Put16(f, Coff(o, PE_COFF_SECTION_COUNT), 0); },
     PeImageFault::SectionCount},
    {"NinetySevenSections", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put16(f, Coff(o, PE_COFF_SECTION_COUNT), 97); }, PeImageFault::SectionCount},
    {"OptionalHeaderTooSmall", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put16(f, Coff(o, PE_COFF_OPTIONAL_SIZE), 100); },
     PeImageFault::OptionalHeaderSize},
    {"OptionalHeaderPastFile", nullptr,
     [](Bytes& f, const PeOffsets& o) {
       // After the resize the file has 0x400 bytes, so a header of 0xFFFF bytes cannot fit
       // wherever it starts. The write comes first, while its offset is known to exist.
       Put16(f, Coff(o, PE_COFF_OPTIONAL_SIZE), 0xFFFF);
       f.resize(0x400);
     },
     PeImageFault::OptionalHeaderSize},
    {"Pe32NotPlus", [](PeImageSpec& s) { s.magic = 0x10B; }, nullptr, PeImageFault::NotPe32Plus},
    {"EfiApplication", [](PeImageSpec& s) { s.subsystem = 10; }, nullptr, PeImageFault::NotDriver},
    {"SectionAlignmentBelowPage", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_SECTION_ALIGNMENT), 0x200); },
     PeImageFault::Alignment},
    {"SectionAlignmentNotPowerOfTwo", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_SECTION_ALIGNMENT), 0x3000); },
     PeImageFault::Alignment},
    {"FileAlignmentBelow512", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_FILE_ALIGNMENT), 0x100); }, PeImageFault::Alignment},
    {"FileAlignmentAboveSectionAlignment", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_FILE_ALIGNMENT), 0x2000); }, PeImageFault::Alignment},
    {"ImageBaseNot64KAligned", [](PeImageSpec& s) { s.image_base = 0x140001000; }, nullptr, PeImageFault::Alignment},
    {"ImageSizeZero", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_IMAGE_SIZE), 0); },
     PeImageFault::ImageSize},
    {"ImageSizeUnaligned", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_IMAGE_SIZE), 0x5001); },
     PeImageFault::ImageSize},
    {"ImageSizeAboveLimit", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_IMAGE_SIZE), PE_MAX_IMAGE_SIZE + 0x1000); },
     PeImageFault::ImageSize},
    {"SeventeenDirectories", [](PeImageSpec& s) { s.directory_count = 17; }, nullptr, PeImageFault::DirectoryCount},
    {"DirectoriesPastOptionalHeader", nullptr,
     [](Bytes& f, const PeOffsets& o) {
       // Leaves room for eight directory entries while the count field keeps the larger number the
       // builder wrote, so the count reaches beyond the end of the header.
       Put16(f, Coff(o, PE_COFF_OPTIONAL_SIZE), PE_OPT_DIRECTORIES + 8 * PE_DIRECTORY_SIZE);
     },
     PeImageFault::DirectoryCount},
    {"HeadersShorterThanSectionTable", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Opt(o, PE_OPT_HEADER_SIZE), 0x100); }, PeImageFault::HeaderSize},
    {"HeadersPastFile", nullptr,
     [](Bytes& f, const PeOffsets& o) {
       // Measured from the real file size, so the case stays past the end if the fixture grows or
       // shrinks.
       Put32(f, Opt(o, PE_OPT_HEADER_SIZE), static_cast<std::uint32_t>(f.size()) + 0x200);
     },
     PeImageFault::HeaderSize},
    {"SectionUnaligned", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_VA), 0x2100); },
     PeImageFault::Alignment},
    {"SectionPastImage", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 2, SCN_VSIZE), 0x10000); },
     PeImageFault::SectionOutside},
    {"SectionSizeWraps", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 2, SCN_VSIZE), 0xFFFFFFFF); },
     PeImageFault::SectionOutside},
    {"SectionEmpty", nullptr,
     [](Bytes& f, const PeOffsets& o) {
       // Both sizes go to zero, so neither can stand in for the section's length.
       Put32(f, Scn(o, 1, SCN_VSIZE), 0);
       Put32(f, Scn(o, 1, SCN_RAW_SIZE), 0);
     },
     PeImageFault::SectionOutside},
    {"SectionOverHeaders", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 0, SCN_VA), 0); },
     PeImageFault::SectionOverlap},
    {"SectionOverItsNeighbour", [](PeImageSpec& s) { s.sections[0].virtual_size = 0x1001; }, nullptr,
     PeImageFault::SectionOverlap},
    {"SectionsShareAnAddress", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_VA), 0x1000); },
     PeImageFault::SectionOverlap},
    {"RawDataPastFile", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_RAW_SIZE), 0x10000); },
     PeImageFault::SectionRawData},
    {"RawDataWraps", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_RAW), 0xFFFFFE00); },
     PeImageFault::SectionRawData},
    {"RawDataInHeaders", nullptr, [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 0, SCN_RAW), 0); },
     PeImageFault::SectionRawData},
    {"RawDataOverAnotherSection", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_RAW), LoadLe32(&f[Scn(o, 0, SCN_RAW)])); },
     PeImageFault::SectionRawData},
    {"RawDataUnaligned", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Scn(o, 1, SCN_RAW), LoadLe32(&f[Scn(o, 1, SCN_RAW)]) + 4); },
     PeImageFault::Alignment},
    {"WritableCode", [](PeImageSpec& s) { s.sections[0].characteristics |= PE_SCN_MEM_WRITE; }, nullptr,
     PeImageFault::WritableAndExecutable},
    {"ExecutableData", [](PeImageSpec& s) { s.sections[2].characteristics |= PE_SCN_MEM_EXECUTE; }, nullptr,
     PeImageFault::WritableAndExecutable},
    {"Imports", WithDirectory(PE_DIR_IMPORT, 0x2000, 8), nullptr, PeImageFault::Imports},
    {"DelayImports", WithDirectory(PE_DIR_DELAY_IMPORT, 0x2000, 8), nullptr, PeImageFault::Imports},
    {"ImportAddressTable", WithDirectory(PE_DIR_IAT, 0x2000, 8), nullptr, PeImageFault::Imports},
    {"Tls", WithDirectory(PE_DIR_TLS, 0x2000, 8), nullptr, PeImageFault::Tls},
    {"DirectoryPastImage", WithDirectory(PE_DIR_DEBUG, 0x4000, 0x2000), nullptr, PeImageFault::DirectoryOutside},
    {"RelocationsPastImage", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Dir(o, PE_DIR_BASERELOC, 0), 0x10000); },
     PeImageFault::DirectoryOutside},
    {"RelocationsInZeroFill",
     [](PeImageSpec& s) {
       // The table at 0x3400 lies inside .data's enlarged range, 0x3000 to 0x5000, so a test
       // against the image size alone would accept it. That part of .data is zero fill beyond the
       // raw data, and the file holds no relocation entries for it.
       s.reloc_section = false;
       s.sections[2].virtual_size = 0x2000;
       s.directories[PE_DIR_BASERELOC] = {0x3400, 0x10};
     },
     nullptr, PeImageFault::DirectoryOutside},
    {"EntryZero", [](PeImageSpec& s) { s.entry_point = 0; }, nullptr, PeImageFault::EntryPoint},
    {"EntryInData", [](PeImageSpec& s) { s.entry_point = 0x3000; }, nullptr, PeImageFault::EntryPoint},
    {"EntryPastImage", [](PeImageSpec& s) { s.entry_point = 0x00F00000; }, nullptr, PeImageFault::EntryPoint},
    {"RelocationBlockTooShort", nullptr, WithFirstBlockSize(4), PeImageFault::RelocationBlock},
    {"RelocationBlockOdd", nullptr, WithFirstBlockSize(11), PeImageFault::RelocationBlock},
    {"RelocationBlockPastTable", nullptr, WithFirstBlockSize(0x100), PeImageFault::RelocationBlock},
    {"RelocationTableCutInAHeader", nullptr,
     [](Bytes& f, const PeOffsets& o) { Put32(f, Dir(o, PE_DIR_BASERELOC, 4), 4); }, PeImageFault::RelocationBlock},
    {"RelocationHighLow",
     [](PeImageSpec& s) {
       // Type 3 patches a 32-bit value and cannot carry the move of a 64-bit base. The target,
       // 0x3000, is the valid one from the sound image, so only the type is at fault.
       s.relocations = {{0x3000, 3}};
     },
     nullptr, PeImageFault::RelocationType},
    {"RelocationInGap",
     [](PeImageSpec& s) {
       // 0x1800 is on the code section's page but beyond the section's own size, in the gap before
       // 0x2000. Being inside the image is not enough; a target has to be inside a section.
       s.relocations = {{0x1800, 10}};
     },
     nullptr, PeImageFault::RelocationTarget},
    {"RelocationStraddlesSectionEnd",
     [](PeImageSpec& s) {
       // The pointer is eight bytes wide: it starts inside .data at 0x30FC and would end at
       // 0x3104, past the section's end at 0x3100. Testing the first byte alone would let it
       // through.
       s.relocations = {{0x30FC, 10}};
     },
     nullptr, PeImageFault::RelocationTarget},
    {"RelocationInHeaders",
     [](PeImageSpec& s) {
       // 0x0100 is mapped, but it belongs to the headers and to no section.
       s.relocations = {{0x0100, 10}};
     },
     nullptr, PeImageFault::RelocationTarget},
};

class PeLoaderRefuses : public ::testing::TestWithParam<BrokenCase> {};

// Runs one row: change the spec, build, patch, then ask both entry points. PeImageCheck and
// PeImage::Load have to agree on the reason, and Load has to return null.
TEST_P(PeLoaderRefuses, WithItsReasonAndMapsNothing) {
  PeImageSpec spec;
  if (GetParam().spec) GetParam().spec(spec);
  PeOffsets offsets;
  // The offsets are filled in by this build, after the spec change, so a patch always works with
  // positions that match its own image.
  Bytes file = PeImageBuild(spec, &offsets);
  if (GetParam().patch) GetParam().patch(file, offsets);

  EXPECT_EQ(PeImageCheck(file, nullptr), GetParam().fault) << PeImageFaultText(PeImageCheck(file, nullptr));
  PeImageFault fault = PeImageFault::None;
  EXPECT_EQ(PeImage::Load(file, &fault), nullptr);
  EXPECT_EQ(fault, GetParam().fault);
  // Each fault needs a text that can be told apart from the one for success.
  EXPECT_STRNE(PeImageFaultText(fault), PeImageFaultText(PeImageFault::None));
}

INSTANTIATE_TEST_SUITE_P(Cases, PeLoaderRefuses, ::testing::ValuesIn(BROKEN_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PeLoader, EveryTruncationOfASoundImageIsRefused) {
  const Bytes file = PeImageBuild(PeImageSpec{});
  // Checked whole first, so that the refusals below can only come from the missing bytes.
  ASSERT_EQ(PeImageCheck(file, nullptr), PeImageFault::None);
  for (std::size_t size = 0; size < file.size(); ++size) {
    // A separate vector holding just the first `size` bytes; a read beyond the cut leaves this
    // buffer instead of finding the original bytes still there.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_NE(PeImageCheck(cut, nullptr), PeImageFault::None) << size;
  }
}

TEST(PeLoader, PaddingEntriesAndManyBlocksRelocateEveryPointer) {
  PeImageSpec spec;
  spec.sections[2].virtual_size = 0x2000;  // .data over two pages, one pointer on each
  // 0x1010 bytes cover RVAs 0x3000 to 0x4010, so index 0x1008 is RVA 0x4008 on the second page.
  // The pointers are stored as linked, based on the spec's image base.
  std::vector<std::uint8_t> data(0x1010, 0);
  StoreLe64(&data[0x0], spec.image_base + 0x3010);
  StoreLe64(&data[0x1008], spec.image_base + 0x2000);
  spec.sections[2].data = data;
  // Type 10 moves a 64-bit pointer and type 0 is padding that must be skipped. Applied by mistake,
  // the padding entry would move the pointer at 0x3000 a second time. A relocation block covers
  // one 4 KiB page, so the entry at 0x4008 needs another block, and its pointer is right only if
  // the loader walks on past the first.
  spec.relocations = {{0x3000, 10}, {0x3000, 0}, {0x4008, 10}};
  std::unique_ptr<PeImage> image = LoadOrFail(PeImageBuild(spec));
  ASSERT_NE(image, nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(image->Base());
  // The linked value plus the distance moved: 0x140003010 + (base - 0x140000000) = base + 0x3010,
  // for an image linked at 0x140000000.
  EXPECT_EQ(LoadLe64(image->Base() + 0x3000), base + 0x3010);
  EXPECT_EQ(LoadLe64(image->Base() + 0x4008), base + 0x2000);
}

// The images the build ships load as they are, each section with its own protection.
class BuiltImage : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltImage, LoadsWithEachSectionProtected) {
  const std::filesystem::path path = std::filesystem::path(VARSTORE_IMAGE_DIR) / GetParam();
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<PeImage> image = LoadOrFail(file);
  ASSERT_NE(image, nullptr);
  EXPECT_GE(image->Layout().sections.size(), 3u);
  // The mapping's address differs from run to run, so an image without relocations would have no
  // way to correct its pointers.
  EXPECT_NE(image->Layout().relocations_size, 0u);
  for (const PeSection& s : image->Layout().sections) {
    EXPECT_EQ(ProtectionAt(image->Base() + s.virtual_address), ExpectedProtection(s))
        << std::hex << s.virtual_address;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, BuiltImage, ::testing::Values("VarStoreSmm.efi", "SetupMapSmm.efi"),
                         [](const auto& test) {
                           // A dot is not allowed in a gtest name, so "VarStoreSmm.efi" becomes
                           // "VarStoreSmm".
                           std::string name = test.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace host
