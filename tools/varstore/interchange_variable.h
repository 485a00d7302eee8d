// One variable as the interchange formats carry it between machines and tools: its name,
// attributes and data, and for a time-based authenticated variable the time stamp and key
// digest its store keeps beside it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/variable_name.h"

namespace tool {

inline constexpr std::size_t EFI_TIME_SIZE = 16;
inline constexpr std::size_t KEY_DIGEST_SIZE = 32;

using EfiTimeBytes = std::array<std::uint8_t, EFI_TIME_SIZE>;
using KeyDigest = std::array<std::uint8_t, KEY_DIGEST_SIZE>;

struct InterchangeVariable {
  VariableName variable;
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
  // Kept only for time-based authenticated variables; a format that has no place for one
  // leaves it empty, which reads as all zero.
  std::optional<EfiTimeBytes> time;
  std::optional<KeyDigest> digest;
};

// What a parser answers: the variables in the order the source holds them, or the reason
// it refused the input and where ("line 4", "offset 0x48", "file Foo-...").
struct InterchangeParse {
  std::vector<InterchangeVariable> variables;
  std::string error;

  bool Ok() const { return error.empty(); }
};

bool IsTimeBasedAuthenticated(std::uint32_t attributes);
// Why the driver answers EFI_UNSUPPORTED to a time-based authenticated write, as the tool says it.
inline constexpr const char* AUTHENTICATED_WRITES_UNSUPPORTED = "the firmware takes no authenticated writes";
// Why it answers EFI_SECURITY_VIOLATION to one.
inline constexpr const char* AUTHENTICATED_WRITE_NOT_ACCEPTED = "not accepted as an authenticated write";

// EFI_TIME bytes and the seconds since 1970-01-01 00:00:00 that a store keeps of them.
// Nothing for a time that is not a valid date (the all-zero time stamp reads as 0).
std::optional<std::uint64_t> EfiTimeToSecondsOf(const EfiTimeBytes& time);
EfiTimeBytes EfiTimeFromSeconds(std::uint64_t seconds);
// Those seconds as "YYYY-MM-DD hh:mm:ss", the form sign-efi-sig-list's -t takes.
std::string EfiTimeSecondsText(std::uint64_t seconds);

}  // namespace tool
