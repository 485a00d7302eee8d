/*
 * Parses four commands into actions that run later on a booted machine: parsing checks only the
 * arguments, and the returned action does the work through the session. Two actions move the
 * platform's phase themselves, one sends a lock request through the comm buffer client, and one
 * calls a function found through a configuration table. The platform's phase is read when an
 * action runs, not when it is parsed, so the same command can act differently later in one script.
 */
#include "tools/varstore/command_table.h"

#include <cstring>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/nvram_comm_buffer.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/session.h"

namespace tool {
namespace {

// What the driver publishes under NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID: the address of a
// function that takes Disable (0 enforces the runtime-only view after end of boot).
using RuntimeAccessCheck = EFI_STATUS(EFIAPI*)(BOOLEAN Disable);

ParsedCommand NoArguments(const std::vector<std::string>& args, CommandAction action) {
  std::string error;
  if (!CommandArgsParse(args, {}, &error)) return CommandUsageError(error);
  return CommandOnMachine(std::move(action));
}

// The platform installs the ready-to-lock protocol once; asking again changes nothing.
CommandStatus ReadyToLock(Session& session) {
  host::Platform& platform = session.Platform();
  // In any other phase the signal is skipped, and the command still answers EFI_SUCCESS.
  if (platform.Phase() == host::PlatformPhase::Booted) platform.SignalReadyToLock();
  return session.Out().Status(EFI_SUCCESS);
}

// The first time as the platform does it when boot services end; later only the request.
CommandStatus EndOfBoot(Session& session) {
  host::Platform& platform = session.Platform();
  if (platform.Phase() != host::PlatformPhase::EndOfBoot) {
    const host::SmiResult result = platform.SignalEndOfBoot();
    // A buffer shorter than the header holds no answer to read. Otherwise the status is the
    // little-endian 64-bit value at the very start of the buffer.
    if (result.buffer.size() < SMI_COMM_HEADER_SIZE) return session.Out().Status(EFI_NOT_READY);
    return session.Out().Status(LoadLe64(result.buffer.data()));
  }
  return session.Out().Status(session.Comm().EndOfBoot().status);
}

CommandStatus RuntimeAccess(Session& session, bool enforce) {
  const void* table = session.Platform().SmmConfigurationTable(NVRAM_RUNTIME_ACCESS_CHECK_TABLE_GUID);
  if (table == nullptr) return session.Out().Status(EFI_NOT_FOUND);
  // The table holds the function's address as eight bytes, not the function itself. Copying them
  // out first makes no assumption about the table's alignment.
  std::uint8_t address[8];
  std::memcpy(address, table, sizeof address);
  const auto check = reinterpret_cast<RuntimeAccessCheck>(static_cast<std::uintptr_t>(LoadLe64(address)));
  if (check == nullptr) return session.Out().Status(EFI_NOT_FOUND);
  // The parameter is the inverse of `enforce`: on passes 0, off passes 1.
  return session.Out().Status(check(enforce ? 0 : 1));
}

}  // namespace

ParsedCommand LockParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const auto variable = VariableNameFromText(parsed->positional.front(), &error);
  if (!variable) return CommandUsageError(error);
  return CommandOnMachine([variable = *variable](Session& session) {
    const EFI_STATUS status = session.Comm().LockVariable(variable).status;
    // Only a lock that the driver accepted is noted, so LockedByThisRun does not blame a refused
    // request for a later failed write.
    if (!EfiError(status)) session.NoteLocked(variable);
    return session.Out().Status(status);
  });
}

ParsedCommand ReadyToLockParse(const std::vector<std::string>& args) { return NoArguments(args, ReadyToLock); }

ParsedCommand EndOfBootParse(const std::vector<std::string>& args) { return NoArguments(args, EndOfBoot); }

ParsedCommand RuntimeAccessParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = CommandArgsParse(args, CommandArgSpecOf(1, 1), &error);
  if (!parsed) return CommandUsageError(error);
  const std::string& word = parsed->positional.front();
  if (word != "on" && word != "off") return CommandUsageError("runtime-access takes on or off");
  const bool enforce = word == "on";
  return CommandOnMachine([enforce](Session& session) { return RuntimeAccess(session, enforce); });
}

}  // namespace tool
