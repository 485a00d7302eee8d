// A PE32+ loader for SMM driver images, as an SMM core's dispatcher uses one: it checks the
// headers against the file, maps the sections with their own protections, applies the base
// relocations and hands out the entry point for the platform to call.
//
// Every header field is outside input: each size and offset is checked against the file
// and the image before it is used, and an image the loader cannot run exactly as linked
// (imports, TLS, relocation types other than DIR64, a section both writable and executable)
// is refused with its reason, never loaded in part.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/pe_format.h"
#include "platform/image_entry_point.h"

namespace host {

// Why an image was refused; PeImageFaultText gives the sentence the tool prints.
enum class PeImageFault : std::uint8_t {
  None,
  NoDosHeader,
  NoPeHeader,
  NotAmd64,
  NotExecutable,
  RelocationsStripped,
  SectionCount,
  OptionalHeaderSize,
  NotPe32Plus,
  NotDriver,
  Alignment,
  ImageSize,
  HeaderSize,
  DirectoryCount,
  DirectoryOutside,
  Imports,
  Tls,
  SectionOutside,
  SectionOverlap,
  SectionRawData,
  WritableAndExecutable,
  EntryPoint,
  RelocationBlock,
  RelocationType,
  RelocationTarget,
  MapFailed,
};

const char* PeImageFaultText(PeImageFault fault);

// What the header check found out: enough to map the image without reading a header again.
struct PeSection {
  std::uint32_t virtual_address = 0;
  std::uint32_t memory_size = 0;  // bytes the section takes in memory (zero-filled past the raw data)
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;  // bytes copied from the file (at most memory_size)
  std::uint32_t characteristics = 0;
};

struct PeLayout {
  std::uint64_t image_base = 0;
  std::uint32_t image_size = 0;
  std::uint32_t header_size = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t relocations = 0;  // RVA of the base relocation table (0: none)
  std::uint32_t relocations_size = 0;
  std::vector<PeSection> sections;
};

// An SMM driver that needs more SMRAM than this is not one this platform loads.
inline constexpr std::uint32_t PE_MAX_IMAGE_SIZE = 16u << 20;
// The format's own limit on sections.
inline constexpr std::uint16_t PE_MAX_SECTIONS = 96;

// Checks every header of `file` and, on success, fills `layout`. The base relocation
// table is checked too (block sizes, entry types, targets), so a mapped image is
// relocated without a further failure.
PeImageFault PeImageCheck(std::span<const std::uint8_t> file, PeLayout* layout);

// An image mapped into this process: headers and read-only data readable, code readable
// and executable, data readable and writable. Unmapped when destroyed; the platform that
// called its entry must be gone by then.
class PeImage {
 public:
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  // The checked image mapped and relocated, or nothing with `*fault` saying why.
  static std::unique_ptr<PeImage> Load(std::span<const std::uint8_t> file, PeImageFault* fault);

  EFI_IMAGE_ENTRY_POINT Entry() const;
  std::uint8_t* Base() const { return base_; }
  std::size_t Size() const { return size_; }
  const PeLayout& Layout() const { return layout_; }

 private:
  PeImage(std::uint8_t* base, std::size_t size, PeLayout layout);

  std::uint8_t* base_;
  std::size_t size_;
  PeLayout layout_;
};

}  // namespace host
