// Writers of the generated sources: per structure a header with the packed struct and the
// declaration of its rows, and a source with the rows; once, the source of the table the
// protocol indexes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "field_definition.h"
#include "field_layout.h"

struct GeneratedStruct {
  std::string Stem;            // file name of the definition without extension
  std::string DefinitionFile;  // file name of the definition, for the banner
  StructDefinition Definition;
  StructLayout Layout;
};

// "SaSetup" -> "SA_SETUP": the suffix of the constants that belong to one structure.
std::string EmitConstantSuffix(const std::string& typeName);

void EmitStructHeader(const GeneratedStruct& s, std::ostream& out);
void EmitRowsSource(const GeneratedStruct& s, std::ostream& out);
void EmitTablesSource(const std::vector<GeneratedStruct>& all, std::ostream& out);
