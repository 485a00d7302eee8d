// What a command runs on: the options of the run, the output, and the booted machine with
// the variable services by --via (none for a command that works offline).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/varstore/comm_buffer_client.h"
#include "tools/varstore/global_options.h"
#include "tools/varstore/machine.h"
#include "tools/varstore/output.h"
#include "tools/varstore/variable_access.h"

namespace tool {

class Session {
 public:
  Session(const GlobalOptions& options, Output& output, Machine* machine)
      : options_(options), output_(output), machine_(machine) {}

  const GlobalOptions& Options() const { return options_; }
  Output& Out() { return output_; }

  // Only for commands that asked for a machine (ParsedCommand::needsMachine).
  bool Booted() const { return machine_ != nullptr; }
  Machine& BootedMachine() { return *machine_; }
  host::Platform& Platform() { return machine_->Platform(); }
  // The variable services by --via (or by a script line's own), looked up again after every
  // reboot.
  VariableAccess& Variables();
  void UseVia(std::optional<Via> via) { viaOverride_ = via; }
  CommBufferClient Comm() { return CommBufferClient(machine_->Platform()); }
  // The variables a lock command of this run had the driver lock, so a refused write can say
  // why.
  void NoteLocked(const VariableName& variable) { locked_.push_back(variable); }
  bool LockedByThisRun(const VariableName& variable) const;

 private:
  const GlobalOptions& options_;
  Output& output_;
  Machine* machine_;
  std::unique_ptr<VariableAccess> variables_;
  std::uint64_t variablesBoot_ = 0;
  Via variablesVia_ = Via::Smi;
  std::optional<Via> viaOverride_;
  std::vector<VariableName> locked_;
};

}  // namespace tool
