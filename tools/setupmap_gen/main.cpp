// setupmap_gen OUTPUT_DIR DEFINITION.fields...
//
// Reads the setup-structure definitions, in the order of the protocol's table index, and
// writes into OUTPUT_DIR, for each definition NAME.fields, NAME.h (the packed struct with
// its size and pinned offsets asserted, and the declaration of its rows) and NAME_rows.cpp
// (the rows), plus setup_field_map_tables.cpp (the table the protocol indexes). Nothing is
// written unless every definition is sound; a refusal exits 1 with the reason on stderr.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "emit.h"
#include "field_definition.h"
#include "field_layout.h"

namespace fs = std::filesystem;

namespace {

GeneratedStruct GeneratorLoad(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    throw DefinitionError(path.string() + ": cannot be read");
  }
  GeneratedStruct s;
  s.Stem = path.stem().string();
  s.DefinitionFile = path.filename().string();
  s.Definition = FieldDefinitionParse(path.string(), in);
  s.Layout = FieldLayoutCompute(s.Definition);
  return s;
}

void GeneratorCheckDistinct(const std::vector<GeneratedStruct>& all) {
  std::set<std::string> stems;
  std::set<std::string> types;
  for (const GeneratedStruct& s : all) {
    if (!stems.insert(s.Stem).second) {
      throw DefinitionError(s.Definition.Path + ": a second definition named " + s.Stem);
    }
    if (!types.insert(s.Definition.TypeName).second) {
      throw DefinitionError(s.Definition.Path + ": a second structure named " + s.Definition.TypeName);
    }
  }
}

// Written beside the target and renamed over it, so an interrupted build never leaves a
// half-written source that looks up to date.
void GeneratorWrite(const fs::path& target, const std::string& text) {
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      throw std::runtime_error(temp.string() + ": cannot be written");
    }
  }
  fs::rename(temp, target);
}

template <typename Emit, typename... Args>
std::string Render(Emit emit, const Args&... args) {
  std::ostringstream out;
  emit(args..., out);
  return out.str();
}

void GeneratorEmit(const fs::path& dir, const std::vector<GeneratedStruct>& all) {
  fs::create_directories(dir);
  for (const GeneratedStruct& s : all) {
    GeneratorWrite(dir / (s.Stem + ".h"), Render(EmitStructHeader, s));
    GeneratorWrite(dir / (s.Stem + "_rows.cpp"), Render(EmitRowsSource, s));
  }
  GeneratorWrite(dir / "setup_field_map_tables.cpp", Render(EmitTablesSource, all));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: setupmap_gen OUTPUT_DIR DEFINITION.fields...\n";
    return 2;
  }
  try {
    std::vector<GeneratedStruct> all;
    for (int i = 2; i < argc; ++i) {
      all.push_back(GeneratorLoad(argv[i]));
    }
    GeneratorCheckDistinct(all);
    GeneratorEmit(argv[1], all);
  } catch (const std::exception& e) {
    std::cerr << "setupmap_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
