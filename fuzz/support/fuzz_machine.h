// What the machine-level fuzz targets share: a small host machine, flash areas decoded from
// the input, and a run of variable requests through the communication buffer, each checked
// for the SMRAM it leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "host/platform.h"

namespace fuzz {

// A machine with areas of `areaSize` bytes (two with `backup`) and memory sized to them, so
// a new one per input is cheap.
host::PlatformConfig SmallMachine(std::uint32_t areaSize, bool backup);

// The area sizes an input may choose among: small enough to fill, large enough to boot.
std::uint32_t AreaSizeChoice(std::uint8_t choice);

// An area image of `size` bytes from the input: its leading bytes (16-bit length, then the
// bytes), erased space, then its trailing bytes (a count of 16-byte GUID table entries, then
// the bytes), so a store with a GUID table stays a short input.
std::vector<std::uint8_t> DecodeArea(FuzzInput& input, std::size_t size);

// The tool's built-in defaults file, which the firmware volume offers for a start-up reset.
const std::vector<std::uint8_t>& BuiltinDefaults();

// Writes an area decoded from the input into the flash part at `offset`.
void WriteArea(host::Platform& machine, FuzzInput& input, std::size_t offset);

// Boots the variable driver alone. A failed entry must give back every SMRAM block it took:
// `before` is what was in use right before the entry ran (PlatformConfig::before_entries).
bool BootVariableDriver(host::Platform& machine, const host::MemoryUsage& before);

// The SMRAM blocks a piece of work takes must all be given back by its end.
class SmramLeakCheck {
 public:
  explicit SmramLeakCheck(host::Platform& machine) : machine_(machine), mark_(machine.Smram().Mark()) {}
  void Expect(const char* what) const;

 private:
  host::Platform& machine_;
  std::uint64_t mark_;
};

// Up to `requests` requests chosen by the input, through the communication buffer as code
// outside SMM sends them: enumerate, get, set, append, delete, query, lock, ready-to-lock
// and end of boot. Fails on a request that keeps SMRAM and on an enumeration that returns
// more names than the stores can hold.
void RunVariableRequests(host::Platform& machine, FuzzInput& input, unsigned requests);

}  // namespace fuzz
