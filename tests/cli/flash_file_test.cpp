// The flash image file: made erased when missing, its layout kept, refused untouched when it
// does not fit its areas, saved only when a run changed it, and then safely: one run at a
// time, through a new file renamed over the old one, through symbolic links, never over a
// read-only file; a read-only command leaves it as it was; the counters of --stats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;

// Runs the command-line tool in sandboxes and judges it by exit code, standard error and what
// became of the flash file. A test first makes that file with a run at a given area size, then
// runs the commands under test and compares the file before and after. State passes between runs
// through the files, so the order of runs matters. The inode number tells a save from no save: the
// new file is made while the old one still exists and is then renamed over it, so the number
// changes. A path that stat cannot reach fails the test and yields 0.
ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A plain image is one area, and with --backup it is two of equal size, so 0x8000 gives 0x8000 or
// 0x10000 bytes. The later runs leave out --area-size and must still report 0x8000 for both files.
TEST(FlashFile, ANewFileIsMadeAtTheAreaSizeAndKeepsItsLayoutAfter) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  EXPECT_EQ(box.Read("nvram.bin").size(), 0x8000u);
  // Without --area-size the file's own size is the area.
  ToolResult r = box.Run({"--json", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonOf(r.out)["maximum_storage"].AsUnsigned(), 0x8000u);

  ASSERT_EQ(box.Run({"--flash", "pair.bin", "--area-size", "0x8000", "--backup", "list"}).exitCode, 0);
  EXPECT_EQ(box.Read("pair.bin").size(), 0x10000u);
  r = box.Run({"--flash", "pair.bin", "--backup", "--json", "info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonOf(r.out)["maximum_storage"].AsUnsigned(), 0x8000u);

  // An unusable area size has to be refused before the file is created, or a mistyped option would
  // leave a stray odd.bin behind.
  EXPECT_EQ(box.Run({"--area-size", "0x1234", "--flash", "odd.bin", "list"}).exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(box.Path("odd.bin")));
}

// Each case ends in a command that writes, so a tool that accepted a wrong layout would change the
// bytes and be caught by the comparison, not just by the exit code.
TEST(FlashFile, AFileThatDoesNotFitItsAreasIsRefusedAndLeftAsItIs) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--flash", "one.bin", "--area-size", "0x8000", "list"}).exitCode, 0);
  ASSERT_EQ(box.Run({"--flash", "two.bin", "--area-size", "0x8000", "--backup", "list"}).exitCode, 0);
  box.Write("ragged.bin", std::vector<std::uint8_t>(0x8001, 0xFF));
  box.Write("empty.bin", {});
  std::filesystem::create_directory(box.Path("folder.bin"));
  struct Case {
    // Has to begin with --flash and the file name, because the loop takes args[1] as the file to
    // compare.
    std::vector<std::string> args;
    // A part of the expected message. For one.bin with --backup, 0x8000 bytes split into two areas
    // of 0x4000, so the message sets 0x4000 against the 0x8000 the file was made with.
    const char* says;
  } cases[] = {
      {{"--flash", "one.bin", "--area-size", "0x10000"}, "not one area of 0x10000 bytes"},
      {{"--flash", "one.bin", "--backup"}, "is 0x8000 bytes long, not 0x4000"},
      {{"--flash", "two.bin"}, "needs --backup"},
      {{"--flash", "ragged.bin"}, "not one area"},
      {{"--flash", "empty.bin"}, "not one area"},
      {{"--flash", "folder.bin"}, "cannot read flash file"},
  };
  for (const Case& c : cases) {
    const std::string file = c.args[1];
    // A folder has no bytes to read, so an empty vector stands in for it here and the comparison
    // below leaves it out.
    const std::vector<std::uint8_t> before = file == "folder.bin" ? std::vector<std::uint8_t>{} : box.Read(file);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"set", TestVar("X"), "--attrs", "NV,BS", "--data", "01"});
    const ToolResult r = box.Run(args);
    EXPECT_EQ(r.exitCode, 2) << file;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Exactly one newline: the refusal is a single line, with no second message from a later
    // stage.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (file != "folder.bin") {
      EXPECT_EQ(box.Read(file), before) << file;
    }
  }
}

// The order matters: all the runs that must not save come first and are checked together against
// the inode number taken after the file was made, and the one that must save comes last.
TEST(FlashFile, OnlyARunThatChangedTheFlashWritesTheFile) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  const ino_t made = Inode(box.Path("nvram.bin"));
  ASSERT_EQ(box.Run({"get", "Timeout"}).exitCode, 0);
  ASSERT_EQ(box.Run({"list"}).exitCode, 0);
  // Without NV the variable is volatile and does not reach the flash, so even a successful set has
  // nothing to save.
  ASSERT_EQ(box.Run({"set", TestVar("Volatile"), "--attrs", "BS,RT", "--data", "01"}).exitCode, 0);
  EXPECT_EQ(Inode(box.Path("nvram.bin")), made);
  ASSERT_EQ(box.Run({"set", TestVar("Stored"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
  EXPECT_NE(Inode(box.Path("nvram.bin")), made);
  // The inode number shows that a new file took the old one's place; this shows that no file of
  // this name stays beside it.
  EXPECT_FALSE(std::filesystem::exists(box.Path("nvram.bin.tmp")));
}

TEST(FlashFile, StatsGiveTheFlashCountersOfTheRunOnStandardError) {
  ToolSandbox box;
  ToolResult r = box.Run({"--area-size", "0x8000", "--stats", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json first = LastJsonLine(r.err);
  // The names are compared by position below, so adding, dropping or reordering a counter in the
  // tool's output fails here until this list follows.
  const std::vector<std::string> keys = {"reads",      "writes",           "erases",
                                         "bytes_read", "bytes_programmed", "blocks_erased"};
  ASSERT_EQ(first.Size(), keys.size()) << r.err;
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(first.AsObject()[i].first, keys[i]);
  // The first boot formats the area and rebuilds it from the defaults.
  EXPECT_GT(first["writes"].AsUnsigned(), 0u);
  EXPECT_GT(first["blocks_erased"].AsUnsigned(), 0u);

  r = box.Run({"--stats", "get", "Timeout"});
  const Json reading = LastJsonLine(r.err);
  EXPECT_GT(reading["reads"].AsUnsigned(), 0u);
  // 0x8000 is the whole area, so a boot reads at least that much even when the command wants a
  // single variable.
  EXPECT_GE(reading["bytes_read"].AsUnsigned(), 0x8000u);
  EXPECT_EQ(reading["writes"].AsUnsigned(), 0u);
  EXPECT_EQ(reading["erases"].AsUnsigned(), 0u);

  r = box.Run({"--stats", "set", TestVar("X"), "--attrs", "NV,BS", "--data", "0102"});
  const Json writing = LastJsonLine(r.err);
  EXPECT_GT(writing["writes"].AsUnsigned(), 0u);
  // The data is two bytes, but the variable's header and name are programmed with it, so the count
  // must be above 2. No block is erased, as the new variable goes into space that is still free.
  EXPECT_GT(writing["bytes_programmed"].AsUnsigned(), 2u);
  EXPECT_EQ(writing["blocks_erased"].AsUnsigned(), 0u);
}

// A file that cannot be opened gives an empty list, not an error. The parallel test therefore also
// counts the lines, or a writer that recorded nothing would pass unnoticed.
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two loops of writes on one file at once, each in a process of its own: every write that
// answered success is in the file afterwards.
TEST(FlashFile, ParallelRunsTakeTurnsAndKeepEveryAcknowledgedWrite) {
  ToolSandbox box;
  // The children run the tool from sandboxes of their own, where a bare shared.bin would not mean
  // this file, so the path from box is passed along.
  const std::string flash = box.Path("shared.bin").string();
  // Made before the fork, so both writers find a finished file and compete over saving it, not
  // over creating it.
  ASSERT_EQ(box.Run({"--flash", flash, "--area-size", "0x10000", "list"}).exitCode, 0);
  constexpr int WRITES = 25;
  std::vector<pid_t> writers;
  for (const char* loop : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child counts its failures and reports them through its exit status, since a gtest
      // failure recorded in the child's memory would not reach the parent.
      int failed = 0;
      {
        // The inner braces end the life of the sandbox and the stream before _exit, which runs no
        // destructors.
        ToolSandbox own;
        std::ofstream acknowledged(box.Path(std::string("ack") + loop));
        for (int i = 0; i < WRITES; ++i) {
          const std::string name = TestVar(loop + std::to_string(i));
          if (own.Run({"--flash", flash, "set", name, "--attrs", "NV,BS", "--data", "01"}).exitCode == 0) {
            // Written after the tool answered 0, and flushed at once by endl. The line holds the
            // bare name, such as A0, which is what the listing's "name" field is compared with
            // later.
            acknowledged << loop << i << std::endl;
          } else {
            ++failed;
          }
        }
      }
      // _exit, not return: the child must not go on into the rest of the test, nor run the
      // destructor of box, which belongs to the parent.
      _exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  // Both children must have ended before the file is listed, or writes still under way would look
  // lost.
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write was refused";
  }
  const ToolResult r = box.Run({"--flash", flash, "--json", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // If a save started from a stale copy of the file, the other writer's variable would vanish
  // although its run had answered 0. Looking up each acknowledged name here finds that.
  std::set<std::string> stored;
  const Json listed = JsonOf(r.out);
  for (const Json& v : listed.AsArray()) stored.insert(v["name"].AsString());
  std::size_t acknowledged = 0;
  for (const char* loop : {"A", "B"}) {
    for (const std::string& name : Lines(box.Path(std::string("ack") + loop))) {
      ++acknowledged;
      EXPECT_EQ(stored.count(name), 1u) << name << " answered success and is gone";
    }
  }
  // 2 loops of 25 writes make 50 lines. Without this count the loop above would prove nothing if
  // the ack files were empty.
  EXPECT_EQ(acknowledged, 2u * WRITES);
}

TEST(FlashFile, AnotherRunHoldingTheFileMakesThisOneGiveUpAfterItsWait) {
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  const int held = open(box.Path("nvram.bin").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so the tool, which opens the file for itself,
  // meets this lock as it would that of another run. It lasts until the descriptor is closed.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ToolResult r = box.Run({"--wait", "0.2", "set", TestVar("X"), "--attrs", "NV,BS", "--data", "01"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("nvram.bin is in use by another run"), std::string::npos) << r.err;
  close(held);
  // The same command now succeeds, so the refusal came from the lock and not from the arguments.
  EXPECT_EQ(box.Run({"--wait", "0.2", "set", TestVar("X"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
  // A wait that is not a number is a usage error, even with nobody holding the file.
  EXPECT_EQ(box.Run({"--wait", "soon", "list"}).exitCode, 2);
}

// The link stays a link, the file behind it is replaced with its mode and owner, and files
// named like a temporary file are none of the tool's business.
TEST(FlashFile, ASaveWritesThroughASymbolicLinkAndKeepsModeOwnerAndNeighbours) {
  // A rename onto link.bin itself would replace the link with a plain file and leave
  // store/real.bin old, so the save has to find the target first and make its new file there.
  ToolSandbox box;
  std::filesystem::create_directory(box.Path("store"));
  ASSERT_EQ(box.Run({"--flash", "store/real.bin", "--area-size", "0x8000", "list"}).exitCode, 0);
  std::filesystem::create_symlink("store/real.bin", box.Path("link.bin"));
  ASSERT_EQ(chmod(box.Path("store/real.bin").c_str(), 0640), 0);
  // Only root may give a file to another user, so the owner is set and checked just in that case.
  // The mode is checked for everybody.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(box.Path("store/real.bin").c_str(), 4321, 4321), 0);
  }
  const std::vector<std::uint8_t> neighbour = {1, 2, 3};
  // These sit where a fixed temporary name would land. Their bytes must survive, so the save can
  // neither write over them nor clear them away.
  box.Write("store/real.bin.tmp", neighbour);
  box.Write("store/.real.bin.tmp", neighbour);

  const ToolResult r = box.Run({"--flash", "link.bin", "set", TestVar("Linked"), "--attrs", "NV,BS", "--data", "07"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(box.Path("link.bin")));
  EXPECT_EQ(std::filesystem::read_symlink(box.Path("link.bin")), "store/real.bin");
  struct stat st {};
  ASSERT_EQ(stat(box.Path("store/real.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(box.Read("store/real.bin.tmp"), neighbour);
  EXPECT_EQ(box.Read("store/.real.bin.tmp"), neighbour);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(box.Path("store"))) {
    (void)entry;
    ++entries;
  }
  // The three are real.bin and its two neighbours.
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
  // Read by its real path, so the value is shown to be in the target and not in some new file at
  // the link's place.
  const ToolResult read = box.Run({"--flash", "store/real.bin", "--json", "get", TestVar("Linked")});
  EXPECT_EQ(JsonOf(read.out)["data"].AsString(), "07") << read.err;
}

// Read-only is the owner's protection: a write is refused before anything runs, reads go on.
TEST(FlashFile, AReadOnlyFileIsRefusedForWritesAndStillRead) {
  // Renaming over a file needs rights on its folder, not on the file, so mode 0444 alone would not
  // stop a save. The refusal is expected for root as well, whom the mode does not bind.
  ToolSandbox box;
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "set", TestVar("Kept"), "--attrs", "NV,BS", "--data", "01"}).exitCode,
            0);
  ASSERT_EQ(chmod(box.Path("nvram.bin").c_str(), 0444), 0);
  const std::vector<std::uint8_t> before = box.Read("nvram.bin");
  const ino_t inode = Inode(box.Path("nvram.bin"));
  // --save turns even list into a run that may write, so it is refused like set. The empty output
  // shows that the listing was not printed first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", TestVar("New"), "--attrs", "NV,BS", "--data", "02"},
        std::vector<std::string>{"--save", "list"}}) {
    const ToolResult r = box.Run(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("cannot write nvram.bin: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(box.Read("nvram.bin"), before);
  EXPECT_EQ(Inode(box.Path("nvram.bin")), inode);
  const ToolResult get = box.Run({"--json", "get", TestVar("Kept")});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(JsonOf(get.out)["data"].AsString(), "01");
}

// Booting repairs what it finds; a command that only reads must not make that repair for the
// user, but says what it was and how to keep it.
TEST(FlashFile, AReadCommandLeavesADamagedFileAsItIsAndSaysWhatBootingChanged) {
  // The volume signature at 40, the state byte of the store file: volume header (72) + 23.
  constexpr std::size_t SIGNATURE = 40;
  constexpr std::size_t STATE = 72 + 23;
  const struct {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    const char* says;
  } damages[] = {
      {"no volume signature", SIGNATURE, 0x00, "the store was re-created empty"},
      {"an area another tool wrote", STATE, 0xF8, "another tool wrote was taken into use"},
  };
  // A fresh sandbox for each damage, so the file repaired by --save at the end of one round does
  // not enter the next.
  for (const auto& damage : damages) {
    ToolSandbox box;
    ASSERT_EQ(box.Run({"--area-size", "0x8000", "set", TestVar("V"), "--attrs", "NV,BS", "--data", "01"}).exitCode,
              0);
    std::vector<std::uint8_t> damaged = box.Read("nvram.bin");
    damaged[damage.offset] = damage.value;
    box.Write("nvram.bin", damaged);
    box.Write("reads.txt", {'l', 'i', 's', 't', '\n', 'c', 'h', 'e', 'c', 'k', '\n'});
    // The four commands share one damaged file. As none of them may save, each boots from the same
    // damage and has to report it again.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"info"}, std::vector<std::string>{"dump"},
          std::vector<std::string>{"script", "reads.txt"}}) {
      const ToolResult r = box.Run(command);
      EXPECT_EQ(r.exitCode, 0) << damage.name << ": " << r.err;
      EXPECT_NE(r.err.find("booting changed nvram.bin: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(damage.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("the file is left as it was (--save keeps the change)"), std::string::npos) << r.err;
      EXPECT_EQ(box.Read("nvram.bin"), damaged) << damage.name << ", " << command.front();
    }
    const ToolResult kept = box.Run({"--save", "list"});
    EXPECT_NE(kept.err.find("the file keeps the change"), std::string::npos) << kept.err;
    EXPECT_NE(box.Read("nvram.bin"), damaged) << damage.name;
    // Empty standard error is the proof that the repair was complete: a second boot finds nothing
    // more to change.
    EXPECT_EQ(box.Run({"list"}).err, "") << "a repaired file boots unchanged";
  }
}

TEST(FlashFile, MessagesNameTheFileAndTheReasonTheSystemGave) {
  ToolSandbox box;
  // With a good nvram.bin in place, the cases that do not name another flash file fail for their
  // own reason and not for a missing flash.
  ASSERT_EQ(box.Run({"--area-size", "0x8000", "list"}).exitCode, 0);
  const std::string var = TestVar("X");
  // The expected texts stop at "No such file", the start of the system's message. /dev/zero never
  // ends, so that case also needs a reader that stops once it is past the limit of 65534 bytes.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--flash", "no/such/nvram.bin", "list"}, "cannot create no/such/nvram.bin: its folder no/such: No such file"},
      {{"set", var, "--attrs", "NV,BS", "--data-file", "."}, "cannot read .: Is a directory"},
      {{"set", var, "--attrs", "NV,BS", "--data-file", "/dev/zero"}, "/dev/zero holds more than 65534 bytes"},
      {{"set", var, "--attrs", "NV,BS", "--data-file", "absent.bin"}, "cannot read absent.bin: No such file"},
      {{"get", "Timeout", "--out", "no/such/t.bin"}, "cannot write no/such/t.bin: its folder no/such: No such file"},
      {{"--defaults", "absent.bin", "list"}, "defaults file: cannot read absent.bin: No such file"},
      {{"dump", "absent.bin"}, "cannot read absent.bin: No such file"},
  };
  for (const auto& c : cases) {
    const ToolResult r = box.Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The missing folder is reported and not made, neither for --flash nor for --out.
  EXPECT_FALSE(std::filesystem::exists(box.Path("no")));
  // The permission cases only mean something to a user whom the modes bind.
  if (geteuid() == 0) return;
  std::filesystem::create_directory(box.Path("ro"));
  ASSERT_EQ(chmod(box.Path("ro").c_str(), 0555), 0);
  ToolResult r = box.Run({"--flash", "ro/nvram.bin", "list"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot create ro/nvram.bin: its folder ro: Permission denied"), std::string::npos) << r.err;
  // Mode 0 takes away reading too, so even list has to fail, and with the system's reason.
  ASSERT_EQ(chmod(box.Path("nvram.bin").c_str(), 0), 0);
  r = box.Run({"list"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot read nvram.bin: Permission denied"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cli
