// The generator on small definitions: what it writes for a sound one, and that it refuses
// an unsound one with a non-zero exit, a message naming the fault, and no output at all
// (a half-generated tree would let the build go on with stale tables).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/setupmap_gen/setupmap_gen_location.h"

namespace fs = std::filesystem;

namespace {

// Runs the real generator as a child process on small definition files and judges it by exit code,
// error text and the files it leaves. The fixture gives each test its own temporary directory;
// Write puts definitions there, Generate runs the tool on them, and ReadFile fetches what came
// out. Sound input is checked by searching the generated sources for exact text, unsound input by
// a table of definitions paired with the message each must cause.
struct GenResult {
  int ExitCode;
  std::string Stderr;
};

// Reads the whole file in one go through the stream buffer. A file that cannot be opened gives an
// empty string, so a search for expected text in it fails.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SetupMapGen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "setupmap_gen_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string it is given, so it needs a writable buffer,
    // and dir_ may take the pattern only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path;
  }

  // Builds one shell command: the tool, the output directory, then the definitions in the order
  // given. The paths stand in single quotes so that spaces survive the shell; a path that itself
  // holds a single quote would break the command.
  GenResult Generate(const std::vector<fs::path>& definitions) {
    std::string command = std::string("'") + SETUPMAP_GEN_PATH + "' '" + Out().string() + "'";
    for (const fs::path& def : definitions) command += " '" + def.string() + "'";
    command += " 2> '" + (dir_ / "stderr.txt").string() + "'";
    int status = std::system(command.c_str());
    // A child that did not exit normally, for example one ended by a signal, is reported as -1,
    // which matches neither the 0 nor the 1 the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ / "stderr.txt")};
  }

  // The fixture never creates this directory, so if it exists after a run, the generator made it.
  fs::path Out() const { return dir_ / "out"; }

  fs::path dir_;
};

TEST_F(SetupMapGen, WritesTheStructTheRowsAndTheIndexTable) {
  // Fields pack without gaps: Voltage takes bytes 1 and 2, Frequency 3 to 6, the two PortEnable
  // elements 7 and 8, and Base 9 to 16, which gives the stated size of 17. The pins @0, @0x1 and
  // @7 agree with that, in decimal or hex.
  fs::path def = Write("tiny_setup.fields",
                       "# a comment line\n"
                       "struct TinySetup\n"
                       "size 17\n"
                       "1 TinySetupRevision @0   # trailing comment\n"
                       "2 Voltage @0x1\n"
                       "4 Frequency\n"
                       "1 PortEnable 2 @7\n"
                       "8 Base\n");
  // Neither a size line nor a pin is given here, and the run must still succeed: both are
  // optional.
  fs::path other = Write("other.fields", "struct Other\n1 OtherRevision\n");
  GenResult run = Generate({def, other});
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;

  std::string rows = ReadFile(Out() / "tiny_setup_rows.cpp");
  EXPECT_NE(rows.find("    {\"TinySetupRevision\", 0, 1},\n"
                      "    {\"Voltage\", 1, 2},\n"
                      "    {\"Frequency\", 3, 4},\n"
                      "    {\"PortEnable[0]\", 7, 1},\n"
                      "    {\"PortEnable[1]\", 8, 1},\n"
                      "    {\"Base\", 9, 8},\n"
                      "};\n"),
            std::string::npos)
      << rows;

  std::string header = ReadFile(Out() / "tiny_setup.h");
  EXPECT_NE(header.find("#pragma pack(push, 1)"), std::string::npos);
  EXPECT_NE(header.find("  UINT16 Voltage;"), std::string::npos);
  EXPECT_NE(header.find("  UINT8 PortEnable[2];"), std::string::npos);
  EXPECT_NE(header.find("  UINT64 Base;"), std::string::npos);
  EXPECT_NE(header.find("static_assert(sizeof(TinySetup) == 17);"), std::string::npos);
  EXPECT_NE(header.find("static_assert(offsetof(TinySetup, Voltage) == 0x1);"), std::string::npos);
  EXPECT_NE(header.find("static_assert(offsetof(TinySetup, PortEnable) == 0x7);"), std::string::npos);
  EXPECT_EQ(header.find("offsetof(TinySetup, Frequency)"), std::string::npos) << "only pinned fields are asserted";
  // Five fields make six rows, because the array PortEnable has one row for each element.
  EXPECT_NE(header.find("SETUP_FIELD_MAP_ROW_COUNT_TINY_SETUP = 6;"), std::string::npos);

  std::string tables = ReadFile(Out() / "setup_field_map_tables.cpp");
  EXPECT_LT(tables.find("{SETUP_FIELD_MAP_ROWS_TINY_SETUP, SETUP_FIELD_MAP_ROW_COUNT_TINY_SETUP}"),
            tables.find("{SETUP_FIELD_MAP_ROWS_OTHER, SETUP_FIELD_MAP_ROW_COUNT_OTHER}"))
      << "tables stand in the order the definitions were given";
}

struct Refusal {
  const char* What;
  const char* Definition;
  const char* Message;
};

// Messages are matched as substrings, so some entries leave out the file and line. Worked cases:
// in "pin missed" A fills byte 0, so B lands at 1 and not 2; in "size missed" 1 + 2 bytes make 3,
// not 4. Big with 65535 elements is a valid array by itself, and only the extra row takes the
// total past the limit. The 45-letter name grows to 48 characters once "[0]" is added.
const Refusal REFUSALS[] = {
    {"duplicate scalar", "struct S\n1 Enable\n2 Mode\n1 Enable\n",
     "bad.fields:4: duplicate field name \"Enable\" (first defined on line 2)"},
    {"array named like a scalar", "struct S\n1 Port\n1 Port 4\n", "bad.fields:3: duplicate field name \"Port\""},
    {"width 3", "struct S\n3 Odd\n", "bad.fields:2: bad width \"3\""},
    {"width 16", "struct S\n1 A\n16 Wide\n", "bad.fields:3: bad width \"16\""},
    {"width 0", "struct S\n0 Nothing\n", "bad width \"0\""},
    {"width not a number", "struct S\nbyte Flag\n", "bad width \"byte\""},
    {"width with a sign", "struct S\n+1 Flag\n", "bad width \"+1\""},
    {"name with an index", "struct S\n1 Port[2]\n", "bad field name \"Port[2]\""},
    {"name starting with a digit", "struct S\n1 2ndPort\n", "bad field name \"2ndPort\""},
    {"array of no elements", "struct S\n1 Port 0\n", "bad array length \"0\""},
    {"array too long to count", "struct S\n1 Port 65536\n", "bad array length \"65536\""},
    {"more rows than a 16-bit count", "struct S\n1 Big 65535\n1 OneMore\n", "needs more than 65535 rows"},
    {"pin missed", "struct S\n1 A\n2 B @2\n", "field \"B\" lies at offset 1, the definition pins it at 2"},
    {"size missed", "struct S\nsize 4\n1 A\n2 B\n", "structure S is 3 bytes, the definition states 4"},
    {"row name past its cell", "struct S\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs 10\n",
     "row name \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs[0]\" has 48 characters; at most 47 fit"},
    {"field before struct", "1 A\nstruct S\n", "a field before the \"struct NAME\" line"},
    {"no struct line", "# empty\n", "no \"struct NAME\" line"},
    {"no fields", "struct S\n", "structure S has no fields"},
    {"extra words", "struct S\n1 A 2 @0 more\n", "expected \"WIDTH NAME [COUNT] [@OFFSET]\""},
};

TEST_F(SetupMapGen, RefusesAnUnsoundDefinitionAndWritesNothing) {
  for (const Refusal& refusal : REFUSALS) {
    SCOPED_TRACE(refusal.What);
    // Each pass overwrites the same bad.fields, so the expected messages can name that file. The
    // output directory is not cleared between passes, as no pass may create it.
    fs::path bad = Write("bad.fields", refusal.Definition);
    GenResult run = Generate({bad});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find(refusal.Message), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// A name of 47 characters still fits its 48-byte cell with the terminating NUL.
TEST_F(SetupMapGen, AcceptsARowNameThatJustFitsItsCell) {
  // 26 capitals and the 21 letters a to u make 47. The field is a scalar, so no index is added to
  // its name.
  GenResult run = Generate({Write("s.fields", "struct S\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu\n")});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
}

// Two tables of one structure type would define the same rows symbol twice.
TEST_F(SetupMapGen, RefusesTwoDefinitionsOfOneStructure) {
  // Each definition is sound alone; the clash shows only when both are given in one run.
  GenResult run = Generate({Write("a.fields", "struct S\n1 A\n"), Write("b.fields", "struct S\n1 B\n")});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("a second structure named S"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(Out()));
}

}  // namespace
