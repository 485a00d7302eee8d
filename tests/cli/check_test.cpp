// check: a table of damaged images, each built byte by byte to show one fault, against the
// finding it must produce; sound images (hand-built, made by mkdefaults, written by the
// driver itself through compactions) against none; and the command's exit status and JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/store_image_builder.h"
#include "tools/varstore/defaults_file.h"
#include "tools/varstore/store_check.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::Head;
using tool::CheckFinding;
using tool::Json;

// The FileName and LiveTwice cases spell this GUID out in their expected text, so a change here
// must be made there too.
constexpr EFI_GUID VENDOR = {0x5E1F0C2A, 0x7D3B, 0x4C9E, {0x8A, 0x61, 0x0B, 0x2D, 0x3C, 0x4E, 0x5F, 0x60}};
constexpr std::size_t AREA = 0x2000;
// The store file header takes 24 bytes from here, so the first record lies at 72 + 24 = 96, the
// base of the record offsets in the cases below.
constexpr std::size_t FILE_HEADER = 72;  // the data offset of a header without extension

Bytes DefaultsImage(std::initializer_list<Head> heads) {
  fixture::StoreImage image(0x100);
  for (const Head& h : heads) image.Add(h);
  return image.Image();
}

// A sound area: a variable with an update, a retired one, and a default store.
struct SoundArea {
  explicit SoundArea(const fixture::AreaHeader& header = {}) : image(fixture::AreaImage(AREA, header)) {
    // Add answers the record's offset in the image, which Link, Retire and Put take. The first
    // record goes to 96. A head takes 10 header bytes, 1 for the GUID index, the name with its NUL
    // and the data, so Alpha is 10 + 1 + 6 + 2 = 19 bytes and the update lands at 115.
    chain = image.Add(Head{u"Alpha", VENDOR, {1, 2}});
    update = image.Add(fixture::Update{{3, 4}});
    image.Link(chain, update);
    retired = image.Add(Head{u"Gone", VENDOR, {5}});
    image.Retire(retired);
    defaults = image.Add(Head{u"StdDefaults", NVRAM_DEFAULTS_GUID, DefaultsImage({Head{u"Beta", VENDOR, {6}}})});
  }
  fixture::StoreImage image;
  std::size_t chain, update, retired, defaults;
};

// With areas left empty the checker works out for itself whether the image holds one area or two.
// The erased pair has no header to tell it, so there the caller passes the count.
std::vector<CheckFinding> Check(const Bytes& image, std::optional<unsigned> areas = std::nullopt) {
  return tool::CheckStoreImage({image, areas});
}

// Comparing this text with an empty string asserts that there are no findings and, unlike a check
// on the count, prints the unexpected ones when it fails.
std::string Listed(const std::vector<CheckFinding>& findings) {
  std::string out;
  for (const CheckFinding& f : findings) out += std::to_string(f.offset) + " " + f.store + " " + f.what + "\n";
  return out;
}

TEST(Check, SoundImagesHaveNoFindings) {
  SoundArea sound;
  EXPECT_EQ(Listed(Check(sound.image.Image())), "");
  EXPECT_EQ(Listed(Check(Bytes(AREA, 0xFF))), "") << "an erased area is a store not made yet";
  EXPECT_EQ(Listed(Check(Bytes(2 * AREA, 0xFF), 2)), "");

  // A main area retired by a switch, the store in the backup area.
  Bytes pair = SoundArea(fixture::AreaHeader{.State = 0xE0}).image.Image();
  const Bytes backup = SoundArea().image.Image();
  pair.insert(pair.end(), backup.begin(), backup.end());
  EXPECT_EQ(Listed(Check(pair)), "") << "two areas are told from FvLength";

  // An area the driver created from erased flash: the file Name, Type and Size stay erased.
  SoundArea created;
  // The Name is the 16 bytes from 72, the Type the byte at 90 and the Size the 24 bits from 92.
  // Erased values must pass, while the FileName, FileType and FileSize cases below make other
  // wrong values findings.
  created.image.Put(FILE_HEADER, Bytes(16, 0xFF));
  created.image.Put(FILE_HEADER + 18, {0xFF});
  created.image.PutLe24(FILE_HEADER + 20, 0xFFFFFF);
  EXPECT_EQ(Listed(Check(created.image.Image())), "");

  std::string error;
  tool::DefaultsDefinition spec;
  spec.standard.push_back({u"Lang", EFI_GLOBAL_VARIABLE_GUID, 0x07, {'e', 'n', 'g'}});
  spec.manufacturing.emplace().push_back({u"Mfg", VENDOR, 0x03, {1}});
  const auto file = tool::BuildDefaultsFile(spec, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(Listed(Check(*file)), "") << "a defaults file is a bare store image";
}

struct Damage {
  const char* name;
  std::function<Bytes()> build;
  std::string store;
  std::string what;                     // a part of the finding's text
  std::optional<std::uint64_t> offset;  // where the finding points, when the case fixes it
};

Bytes Area(const fixture::AreaHeader& header) { return SoundArea(header).image.Image(); }

// Runs edit on the finished sound area, so that it can use the recorded offsets to damage a record
// in place.
Bytes Edited(const std::function<void(SoundArea&)>& edit) {
  SoundArea area;
  edit(area);
  return area.image.Image();
}

// An area holding the given records after its header.
Bytes AreaWith(const std::function<void(fixture::StoreImage&)>& fill) {
  fixture::StoreImage image = fixture::AreaImage(AREA);
  fill(image);
  return image.Image();
}

const std::vector<Damage>& Damages() {
  // The offsets of the header cases are field positions: FvLength at 32, the signature at 40,
  // HeaderLength at 48, ExtHeaderOffset at 52. In the file header at 72 the Type is at 72 + 18 =
  // 90, the Size at 72 + 20 = 92 and the State at 72 + 23 = 95. An extended header at 72 has its
  // size at 72 + 16 = 88.
  static const std::vector<Damage> cases = {
      {"Signature", [] { return Area({.Signature = 0x4856465E}); }, "main", "no \"_FVH\" signature", 40},
      {"HeaderLength", [] { return Area({.HeaderLength = 80}); }, "main", "HeaderLength 80 is not 72", 48},
      {"ExtHeaderOffset", [] { return Area({.ExtHeaderOffset = 300}); }, "main", "ExtHeaderOffset 300", 52},
      {"ExtHeaderSize", [] { return Area({.ExtHeaderOffset = 72, .ExtHeaderSize = 19}); }, "main", "ExtHeaderSize 19",
       88},
      {"FvLength", [] { return Area({.FvLength = AREA + 0x1000}); }, "main", "FvLength 0x3000 is not the area size",
       32},
      {"StateNeverProgrammed", [] { return Area({.State = 0xFF}); }, "main", "State 0xff reads 0x20", 95},
      {"StateStillBuilding", [] { return Area({.State = 0xFC}); }, "main", "State 0xfc reads 0x03", 95},
      {"FileName", [] { return Area({.FileName = VENDOR}); }, "main", "the file Name 5e1f0c2a", 72},
      {"FileType", [] { return Area({.FileType = 0x02}); }, "main", "the file Type 0x02", 90},
      {"FileSize", [] { return Area({.FileSize = 0x100}); }, "main", "the file Size 0x100", 92},
      {"ChecksumBroken",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"Before", VENDOR, {1}});
           // The record is 10 + 1 + 4 + 1 bytes plus 4 of extended area, the 20 of the expected
           // text. Its data byte lies at 10 + 1 + 4 = 15, and changing it after Add leaves the
           // stored checksum behind. Before takes 19 bytes, so the span starts at 96 + 19.
           const std::size_t summed = image.Add(
               Head{.Name = u"Sum", .Guid = VENDOR, .Data = {7}, .Extended = fixture::Ext{.Checksum = true}});
           image.Add(Head{u"After", VENDOR, {8}});
           image.Put(summed + 15, {0x70});  // the data byte
         });
       },
       "main", "a damaged span of 20 bytes: its checksum does not sum to 0", 96 + 19},
      {"HalfWrittenRecord",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"Before", VENDOR, {1}});
           // A good record follows the unfinished one, so the walk has to step over the 40 bytes
           // and report them as a span.
           image.AddHalfWritten(40);
           image.Add(Head{u"After", VENDOR, {2}});
         });
       },
       "main", "a damaged span of 40 bytes: a record whose write did not finish", 96 + 19},
      {"FreeSpaceWritten", [] { return Edited([](SoundArea& a) { a.image.Put(a.image.Cursor() + 100, {0x00}); }); },
       "main", "the free space is not erased: 1 byte up", std::nullopt},
      {"GuidEntryWithoutItsRecord",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"Before", VENDOR, {1}});
           // The GUID table grows down from the area's end: Before uses entry 0 at AREA - 16, so
           // entry 1 at AREA - 32 is filled here with no record naming it.
           image.Put(AREA - 2 * 16, Bytes(16, 0x5A));
         });
       },
       "main", "GUID table entry 1 is programmed but no record uses it", AREA - 2 * 16},
      {"RecordBehindAnImplausibleSize",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"Before", VENDOR, {1}});
           // Ten zero bytes stand where a record header should, from 115 to 125, and give no size
           // to step by. The walk stops there, and the record at 125 has to be found beyond it.
           image.AddBytes(Bytes(10, 0x00));
           image.Add(Head{u"Lost", VENDOR, {2}});
         });
       },
       "main", "a record lies beyond the end of the walk", 96 + 19 + 10},
      {"LinkIntoARecord", [] { return Edited([](SoundArea& a) { a.image.Link(a.chain, a.update + 1); }); }, "main",
       "goes nowhere", 96 + 6},
      {"LinkToAHead", [] { return Edited([](SoundArea& a) { a.image.Link(a.chain, a.retired); }); }, "main",
       "leads to a head record", 96 + 6},
      {"GuidIndexOfAnErasedEntry",
       [] { return AreaWith([](fixture::StoreImage& image) { image.Add(Head{.Name = u"X", .GuidIndex = 3}); }); },
       "main", "GUID index 3 names an erased GUID table entry", 96 + 10},
      {"GuidIndexBeyondTheTable",
       [] {
         // In a store of 0x400 bytes entry 60 would start at 1024 - 61 * 16 = 48. The record, with
         // no area header before it, is 10 + 1 + 2 + 40 = 53 bytes long, so that entry would lie
         // inside the record and not in the table. The index is the byte at 10.
         fixture::StoreImage image(0x400);
         image.Add(Head{.Name = u"X", .Guid = VENDOR, .Data = Bytes(40, 1), .GuidIndex = 60});
         return image.Image();
       },
       "store", "GUID index 60 lies beyond the GUID table", 10},
      {"NameWithoutNul",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{.Guid = VENDOR, .RawName = Bytes{'a', 'b'}});
         });
       },
       "main", "the name has no NUL inside the record", 96},
      {"AuthenticatedWithoutRoom",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           // The extended area holds its flag byte and its 2-byte size, 3 bytes in all.
           // Authentication needs 8 more for the count or time stamp and 32 for the key digest,
           // which gives the 43.
           image.Add(Head{
               .Name = u"Auth", .Guid = VENDOR, .Data = {1}, .Flags = 0xC0, .Extended = fixture::Ext{.Flags = 0x20}});
         });
       },
       "main", "3 bytes is too small for the authentication fields (43)", std::nullopt},
      {"ExtendedAreaTooLarge",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           const std::size_t r =
               image.Add(Head{.Name = u"Ext", .Guid = VENDOR, .Data = {1}, .Extended = fixture::Ext{}});
           // The last two bytes of a record with an extended area hold that area's size. This
           // record is 10 + 1 + 4 + 1 + 3 = 19 bytes, so 200 cannot fit.
           image.PutLe16(r + image.SizeAt(r) - 2, 200);
         });
       },
       "main", "an extended area of 200 bytes does not fit the record", std::nullopt},
      {"LiveTwice",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"Twin", VENDOR, {1}});
           // The first Twin takes 10 + 1 + 5 + 1 = 17 bytes, so the second, at which the finding
           // points, starts at 96 + 17.
           image.Add(Head{u"Twin", VENDOR, {2}});
         });
       },
       "main", "the variable Twin-5e1f0c2a-7d3b-4c9e-8a61-0b2d3c4e5f60 is live a second time", 96 + 17},
      {"FirstRecordDamaged", [] { return Edited([](SoundArea& a) { a.image.PutLe32(a.chain, 0); }); }, "main",
       "the store reads as empty: at its first record, Signature 0x0", 96},
      {"DefaultsThatDoNotOpen",
       [] {
         return AreaWith([](fixture::StoreImage& image) {
           image.Add(Head{u"StdDefaults", NVRAM_DEFAULTS_GUID, Bytes(32, 0x00)});
         });
       },
       "StdDefaults", "the default store does not open", 96 + 23},
      {"DamageInsideTheDefaults",
       [] {
         // The damage lies at 16 in the inner store, behind One (10 + 1 + 4 + 1), and that store
         // starts 23 bytes into the record at 96. The finding must count from the start of the
         // whole image: 96 + 23 + 16 = 135.
         fixture::StoreImage inner(0x100);
         inner.Add(Head{u"One", VENDOR, {1}});
         inner.AddHalfWritten(20);
         inner.Add(Head{u"Two", VENDOR, {2}});
         return AreaWith([&](fixture::StoreImage& image) {
           image.Add(Head{u"MfgDefaults", NVRAM_DEFAULTS_GUID, inner.Image()});
         });
       },
       "MfgDefaults", "a damaged span of 20 bytes", 96 + 23 + 16},
      {"NeitherAreaUsable",
       [] {
         Bytes pair = Area({.State = 0xFC});
         const Bytes backup = Area({.State = 0xFF});
         pair.insert(pair.end(), backup.begin(), backup.end());
         return pair;
       },
       "main", "neither area is usable", 0},
      {"DamageInTheBackupInUse",
       [] {
         // State 0xE0 marks the main area as retired, as in the sound pair above, so the check
         // goes on to the backup half. Its offsets include the half's start: 0x2000 + 96 + 6 is
         // the link field of its first record.
         Bytes pair = Area({.State = 0xE0});
         const Bytes backup = Edited([](SoundArea& a) { a.image.Link(a.chain, a.retired); });
         pair.insert(pair.end(), backup.begin(), backup.end());
         return pair;
       },
       "backup", "leads to a head record", AREA + 96 + 6},
      {"ExtHeaderPastTheFile",
       [] {
         // The largest extended header puts the file header at 376, past a 232-byte file.
         Bytes file(512, 0xFF);
         // 212 + 160 = 372 rounds up to 376. The header is written into the larger buffer and cut
         // afterwards, where the extended header's own 20 bytes still fit: 212 + 20 = 232.
         fixture::WriteAreaHeader(file, {.FvLength = 232, .ExtHeaderOffset = 212, .ExtHeaderSize = 160});
         file.resize(232);
         return file;
       },
       "main", "too small for its header and the store file header", 0},
      {"NeitherHeaderNorRecord", [] { return Bytes(0x400, 0x00); }, "main", "no \"_FVH\" signature", 40},
  };
  return cases;
}

TEST(Check, EachDamageIsFound) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    const std::vector<CheckFinding> findings = Check(d.build());
    bool found = false;
    for (const CheckFinding& f : findings) {
      // One fault may bring other findings with it, so those that do not match are passed over.
      // Where the case fixes an offset, each matching finding has to point there.
      if (f.store != d.store || f.what.find(d.what) == std::string::npos) continue;
      found = true;
      if (d.offset) {
        EXPECT_EQ(f.offset, *d.offset) << f.what;
      }
    }
    EXPECT_TRUE(found) << "wanted " << d.store << ": " << d.what << "\ngot:\n" << Listed(findings);
  }
}

// Whatever the bytes, the check reads only the image it was given (the sanitizer build
// stops on anything else) and names each finding inside it.
TEST(Check, ReadsNothingOutsideAnImageWhateverItsBytes) {
  const Bytes sound = SoundArea().image.Image();
  Bytes pair = sound;
  pair.insert(pair.end(), sound.begin(), sound.end());
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // The cast gives both pointers one type, which the braced list needs: sound is const and pair is
  // not.
  for (const Bytes* base : {&sound, static_cast<const Bytes*>(&pair)}) {
    for (int round = 0; round < 300; ++round) {
      Bytes image = *base;
      for (int n = 0; n < 1 + round % 8; ++n) {
        // Mostly the header and the first records, where one byte changes the most.
        const std::size_t at = next() % (round % 2 == 0 ? 0x200 : image.size());
        image[at] = static_cast<std::uint8_t>(next() >> 16);
      }
      for (const CheckFinding& f : Check(image)) EXPECT_LT(f.offset, image.size()) << f.what;
    }
  }
}

TEST(Check, ExitsOneWithTheFindingsAndZeroWithNone) {
  ToolSandbox box;
  box.Write("sound.bin", SoundArea().image.Image());
  box.Write("damaged.bin", Area({.FvLength = AREA + 0x1000}));

  ToolResult r = box.Run({"check", "sound.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "no findings\n");
  r = box.Run({"check", "sound.bin", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"findings\":[]}\n");

  r = box.Run({"check", "damaged.bin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "0x000020  main         FvLength 0x3000 is not the area size 0x2000\n");
  r = box.Run({"--json", "check", "damaged.bin"});
  EXPECT_EQ(r.exitCode, 1);
  const Json findings = JsonOf(r.out)["findings"];
  ASSERT_EQ(findings.Size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["offset"].AsUnsigned(), 32u);
  EXPECT_EQ(findings[0]["store"].AsString(), "main");
  EXPECT_EQ(findings[0]["what"].AsString(), "FvLength 0x3000 is not the area size 0x2000");

  // Status 2 keeps a file that cannot be read apart from an image with findings, which answers 1.
  r = box.Run({"check", "missing.bin"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot read missing.bin"), std::string::npos) << r.err;
}

TEST(Check, InAScriptJudgesTheFlashAsTheLinesBeforeLeftIt) {
  ToolSandbox box;
  box.Write("junk.bin", Bytes(16, 0x00));
  // The write at 0x20 covers bytes 32 to 47, and so both FvLength and the signature at 40. Each
  // line of the script prints one JSON value, so the second check is lines[2].
  const std::string script = "check\nflash-write 0x20 junk.bin\ncheck\n";
  box.Write("s.txt", Bytes(script.begin(), script.end()));
  const ToolResult r = box.Run({"--area-size", TEST_AREA_SIZE, "--json", "script", "s.txt"});
  ASSERT_EQ(r.exitCode, 1) << "findings make the script's answer " << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["findings"].Size(), 0u) << "the store the first boot made";
  const Json& after = lines[2]["findings"];
  ASSERT_GE(after.Size(), 1u) << r.out;
  // The re-flash erased the block it wrote into: the area header went with it.
  EXPECT_EQ(after[0]["offset"].AsUnsigned(), 40u);
  EXPECT_EQ(after[0]["what"].AsString(), "the area header has no \"_FVH\" signature");
}

// The driver's own writes, compactions included, must pass the check: with one area and
// with a backup area, checked as the flash file of the run.
TEST(Check, WhatTheDriverWritesHasNoFindings) {
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "backup" : "one area");
    ToolSandbox box;
    std::string script;
    for (int i = 0; i < 60; ++i) {
      // 800 hex digits make 400 bytes, and the digit moves on with i, so writes 0, 4, 8 and 12 to
      // Churn0 all carry different data and leave superseded values for a compaction to drop.
      script += "set " + TestVar("Churn" + std::to_string(i % 4)) + " --attrs NV,BS --data " +
                std::string(800, "0123456789abcdef"[i % 16]) + "\n";
    }
    script += "delete " + TestVar("Churn1") + "\n";
    box.Write("workload.txt", Bytes(script.begin(), script.end()));
    std::vector<std::string> options = {"--area-size", TEST_AREA_SIZE};
    if (backup) options.push_back("--backup");
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), options.begin(), options.end());
      return box.Run(args);
    };
    // The store is made in a run of its own, so the erases counted below come from the workload
    // run and not from the first boot.
    ASSERT_EQ(with({"list"}).exitCode, 0) << "the first boot makes the store";
    ToolResult r = with({"--stats", "script", "workload.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(LastJsonLine(r.err)["erases"].AsUnsigned(), 0u) << "the workload compacts the store";
    r = with({"check"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "no findings\n");
  }
}

}  // namespace
}  // namespace cli
