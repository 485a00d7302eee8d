#include "varstore/startup/published_interfaces.h"

#include "varstore/services/get_next_variable_name.h"
#include "varstore/services/get_variable.h"
#include "varstore/services/query_variable_info.h"
#include "varstore/services/set_variable.h"

constinit const EFI_SMM_VARIABLE_PROTOCOL SmmVariableProtocol = {GetVariable, GetNextVariableName,
                                                                 SmmProtocolSetVariable, QueryVariableInfo};

constinit const EFI_SMM_VARIABLE_PROTOCOL NvramCommVariableProtocol = {GetVariable, GetNextVariableName, SetVariable,
                                                                       QueryVariableInfo};

void PatchRuntimeServices(EFI_RUNTIME_SERVICES* table) {
  if (table == nullptr) return;
  table->GetNextVariableName = GetNextVariableName;
  table->GetVariable = GetVariable;
  table->SetVariable = SetVariable;
  table->QueryVariableInfo = QueryVariableInfo;
}
