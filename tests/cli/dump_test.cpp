/*
 * Runs the tool's dump command on flash images built record by record and compares its JSON, and
 * in places its text table, with what went into them. CraftedArea supplies the common image and
 * keeps the offsets the tests need; a test writes the image as nvram.bin into its own sandbox,
 * DumpJson runs the command and parses the output, and FindVariable picks out one variable. The
 * expected kinds, names and counts follow the order in which CraftedArea adds its records, so a
 * record added there changes several tests. Further tests cover authenticated records, files of
 * two areas and the exit status on errors.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/store_image_builder.h"
#include "tools/varstore/json.h"
#include "tools/varstore/text.h"
#include "varstore/store/nvar_record.h"

namespace cli {
namespace {

using fixture::Bytes;
using fixture::Head;
using tool::Json;

constexpr EFI_GUID VENDOR_A = {0xA0A0A0A0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Differs from VENDOR_A in the first field and the last byte, so a mix-up of the two shows at both
// ends of the printed GUID.
constexpr EFI_GUID VENDOR_B = {0xB0B0B0B0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};

Bytes DefaultsImage(std::initializer_list<Head> heads) {
  fixture::StoreImage image(0x200);
  for (const Head& h : heads) image.Add(h);
  return image.Image();
}

// A flash area with records of every kind the walk can meet, and both default stores.
struct CraftedArea {
  CraftedArea() : image(fixture::AreaImage(0x2000)) {
    // The retired record comes first so that the first valid record differs from the start of the
    // store: it takes 10 + 1 + 4 + 1 = 16 bytes from 96, which puts Lang at 112.
    retired = image.Add(Head{u"Old", VENDOR_A, {1}});
    image.Retire(retired);
    lang = image.Add(Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'e', 'n', 'g'}, 0x81});
    // The GUID is stored in the record itself and takes no entry in the GUID table. VENDOR_B
    // occurs nowhere else in this area, so the table holds three GUIDs, not four.
    inlined = image.Add(Head{.Name = u"Inline", .Guid = VENDOR_B, .Data = {2, 2}, .InlineGuid = true});
    image.Add(Head{u"Caf\u00e9\u0100", VENDOR_A, {3}});
    // 0xD800 is a high surrogate with no partner, which has no valid UTF-8 form, so the JSON
    // output has to escape it.
    image.Add(Head{u"Surr\xD800", VENDOR_A, {4}});
    chain = image.Add(Head{u"Chain", VENDOR_A, {5}});
    update = image.Add(fixture::Update{{6, 6}});
    image.Link(chain, update);
    image.Add(Head{.Name = u"Sum", .Guid = VENDOR_A, .Data = {7}, .Extended = fixture::Ext{.Checksum = true}});
    damaged = image.AddHalfWritten(40);
    // Lang is in both the live store (eng) and these defaults (fra), while DefOnly is only here.
    // That lets the tests tell which store wins and whether a shadowed copy stays hidden.
    image.Add(Head{u"StdDefaults", NVRAM_DEFAULTS_GUID,
                   DefaultsImage({Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'f', 'r', 'a'}, 0x81},
                                  Head{u"DefOnly", VENDOR_A, {9}}})});
    image.Add(Head{u"MfgDefaults", NVRAM_DEFAULTS_GUID, DefaultsImage({Head{u"Mfg", VENDOR_A, {0xAA}}})});
  }

  fixture::StoreImage image;
  std::size_t retired, lang, inlined, chain, update, damaged;
};

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. On a parse failure the caller gets a null value, and the failure is already
// recorded.
Json DumpJson(const ToolSandbox& box, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"dump", "nvram.bin", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolResult r = box.Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string error;
  auto json = tool::JsonParse(r.out, &error);
  EXPECT_TRUE(json.has_value()) << error << "\n" << r.out;
  return json ? *json : Json();
}

// The result points into dump, which has to outlive it. If a name were listed twice, the first
// entry would be answered.
const Json* FindVariable(const Json& dump, const std::string& name) {
  for (const Json& v : dump["variables"].AsArray()) {
    if (v["name"].AsString() == name) return &v;
  }
  return nullptr;
}

TEST(Dump, DescribesEveryRecordOfTheLiveStoreAsTheWalkSeesIt) {
  ToolSandbox box;
  CraftedArea area;
  box.Write("nvram.bin", area.image.Image());
  const Json dump = DumpJson(box);

  EXPECT_EQ(dump["image"]["size"].AsUnsigned(), 0x2000u);
  EXPECT_EQ(dump["image"]["area"]["data_offset"].AsUnsigned(), 72u);
  EXPECT_EQ(dump["image"]["area"]["state"].AsUnsigned(), 0x0Fu);
  const Json& live = dump["stores"][0];
  EXPECT_EQ(live["name"].AsString(), "live");
  EXPECT_EQ(live["flags"].AsUnsigned(), 0x01u);
  EXPECT_EQ(live["image_offset"].AsUnsigned(), 0u);
  EXPECT_EQ(live["header_size"].AsUnsigned(), 96u);
  EXPECT_EQ(live["first_record"].AsUnsigned(), area.lang) << "the retired record in front is skipped";
  EXPECT_EQ(live["guid_count"].AsUnsigned(), 3u) << "GUID table: A, global, defaults";

  std::vector<std::string> kinds;
  for (const Json& r : live["records"].AsArray()) kinds.push_back(r["kind"].AsString());
  // Eleven records in the order of CraftedArea, which fixes the indexes used below: 1 is Lang, 2
  // Inline, 5 Chain, 6 its update and 8 the damaged one.
  EXPECT_EQ(kinds, (std::vector<std::string>{"retired", "variable", "variable", "variable", "variable", "variable",
                                             "update", "variable", "damaged", "variable", "variable"}));
  const Json& records = live["records"];
  EXPECT_EQ(records[0]["offset"].AsUnsigned(), area.retired);
  EXPECT_TRUE(records[0].Find("name") == nullptr) << "only variable records carry a name";
  EXPECT_EQ(records[1]["name"].AsString(), "Lang");
  EXPECT_EQ(records[1]["guid"].AsString(), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(records[1]["attributes"].AsUnsigned(), 0x07u);
  EXPECT_EQ(records[2]["guid"].AsString(), "b0b0b0b0-1111-2222-3333-444455556677");
  EXPECT_EQ(records[5]["next"].AsUnsigned(), area.update) << "the chain's link as an offset";
  EXPECT_EQ(records[5]["data_size"].AsUnsigned(), 2u) << "the size of the chain's current value";
  EXPECT_TRUE(records[6]["next"].IsNull());
  EXPECT_EQ(records[8]["offset"].AsUnsigned(), area.damaged);
  EXPECT_EQ(records[8]["size"].AsUnsigned(), 40u);

  const Json& std = dump["stores"][1];
  EXPECT_EQ(std["name"].AsString(), "StdDefaults");
  EXPECT_EQ(std["flags"].AsUnsigned(), 0x07u);
  EXPECT_EQ(std["header_size"].AsUnsigned(), 0u);
  EXPECT_EQ(std["image_size"].AsUnsigned(), 0x200u);
}

TEST(Dump, EnumeratesVariablesWithShadowedCopiesHidden) {
  ToolSandbox box;
  box.Write("nvram.bin", CraftedArea().image.Image());
  // The raw text is searched because the parser would undo the escape before the test could see
  // it.
  const ToolResult raw = box.Run({"dump", "nvram.bin", "--json"});
  EXPECT_NE(raw.out.find("\"Surr\\uD800\""), std::string::npos) << "an unpaired surrogate is escaped";
  EXPECT_NE(raw.out.find("\"Caf\xC3\xA9\xC4\x80\""), std::string::npos) << "UTF-16 names come out as UTF-8";

  const Json dump = DumpJson(box);
  // The live store's variables come first, with the two default stores among them as plain
  // variables. StdDefaults then adds DefOnly but not its Lang, which the live Lang hides. Mfg is
  // absent because no start-up flag opens MfgDefaults here.
  std::vector<std::string> names;
  for (const Json& v : dump["variables"].AsArray()) names.push_back(v["name"].AsString());
  // The parser turns the escaped lone surrogate into its three-byte form.
  EXPECT_EQ(names, (std::vector<std::string>{"Lang", "Inline", "Caf\xC3\xA9\xC4\x80", "Surr\xED\xA0\x80", "Chain",
                                             "Sum", "StdDefaults", "MfgDefaults", "DefOnly"}));
  EXPECT_EQ((*FindVariable(dump, "Chain"))["data"].AsString(), "0606");
  EXPECT_EQ((*FindVariable(dump, "Lang"))["data"].AsString(), "656e67");
  EXPECT_EQ((*FindVariable(dump, "DefOnly"))["store"].AsString(), "StdDefaults");
  EXPECT_EQ((*FindVariable(dump, "DefOnly"))["attributes"].AsUnsigned(), 0x03u);
}

struct OrderCase {
  const char* name;
  std::uint32_t flags;
  std::vector<std::string> stores;
  std::uint64_t liveFlags;
  std::string langStore;
  std::string langData;
};

class DumpStoreOrder : public testing::TestWithParam<OrderCase> {};

// The rows show bit 0 putting MfgDefaults in front and bit 2 moving StdDefaults ahead of the live
// store. MfgDefaults holds no Lang, so with flags 1 the live eng (656e67) still wins, and with
// flags 5 the search goes on to StdDefaults and finds fra (667261). The live store's own flags are
// 0x01 where it is first and 0x05 where another store precedes it.
TEST_P(DumpStoreOrder, FollowsTheStartupFlags) {
  const OrderCase& c = GetParam();
  ToolSandbox box;
  box.Write("nvram.bin", CraftedArea().image.Image());
  const Json dump = DumpJson(box, {"--startup-flags", std::to_string(c.flags)});
  std::vector<std::string> stores;
  for (const Json& s : dump["stores"].AsArray()) {
    stores.push_back(s["name"].AsString());
    if (s["name"].AsString() == "live") {
      EXPECT_EQ(s["flags"].AsUnsigned(), c.liveFlags);
    }
  }
  EXPECT_EQ(stores, c.stores);
  const Json* lang = FindVariable(dump, "Lang");
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ((*lang)["store"].AsString(), c.langStore);
  EXPECT_EQ((*lang)["data"].AsString(), c.langData);
  int langs = 0;
  for (const Json& v : dump["variables"].AsArray()) langs += v["name"].AsString() == "Lang";
  EXPECT_EQ(langs, 1) << "a variable held by two stores is listed once";
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DumpStoreOrder,
    testing::Values(OrderCase{"None", 0, {"live", "StdDefaults"}, 0x01, "live", "656e67"},
                    OrderCase{"Manufacturing", 1, {"MfgDefaults", "live", "StdDefaults"}, 0x05, "live", "656e67"},
                    OrderCase{"DefaultsFirst", 4, {"StdDefaults", "live"}, 0x05, "StdDefaults", "667261"},
                    OrderCase{"Both", 5, {"MfgDefaults", "StdDefaults", "live"}, 0x05, "StdDefaults", "667261"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Dump, BareStoreImageHasNoHeader) {
  ToolSandbox box;
  // The record starts at offset 0 of the file, so the image has no area to describe and the store
  // no header to skip; the letters d and e print as 6465.
  box.Write("nvram.bin", DefaultsImage({Head{u"Lang", EFI_GLOBAL_VARIABLE_GUID, {'d', 'e'}}}));
  const Json dump = DumpJson(box);
  EXPECT_TRUE(dump["image"]["area"].IsNull());
  EXPECT_EQ(dump["stores"].Size(), 1u);
  EXPECT_EQ(dump["stores"][0]["header_size"].AsUnsigned(), 0u);
  EXPECT_EQ(dump["variables"][0]["data"].AsString(), "6465");
}

// An extended header within its bounds can place the store file header at 376; in a file of
// 232 bytes that is past its end, so the file has no data offset and is read as a bare store.
TEST(Dump, AHeaderThatPointsPastTheFileIsNoAreaHeader) {
  // 212 + 160 = 372 rounds up to 376, and a file header of 24 bytes there would end at 400, hence
  // the buffer of 512. Cutting it to 232 keeps the 20 fixed bytes of the extended header (212 + 20
  // = 232) and removes what it points to.
  Bytes file(512, 0xFF);
  fixture::WriteAreaHeader(file, {.FvLength = 232, .ExtHeaderOffset = 212, .ExtHeaderSize = 160});
  file.resize(232);
  ToolSandbox box;
  box.Write("nvram.bin", file);
  const Json dump = DumpJson(box);
  // The area is still described, since its header can be read; a data offset of 0 stands for none,
  // and the store is taken from the start of the file.
  ASSERT_FALSE(dump["image"]["area"].IsNull());
  EXPECT_EQ(dump["image"]["area"]["data_offset"].AsUnsigned(), 0u);
  EXPECT_EQ(dump["image"]["area"]["state"].AsUnsigned(), 0x20u);
  EXPECT_EQ(dump["stores"][0]["header_size"].AsUnsigned(), 0u);
}

TEST(Dump, ReadableTableShowsTheSameFacts) {
  ToolSandbox box;
  box.Write("nvram.bin", CraftedArea().image.Image());
  const ToolResult r = box.Run({"dump", "nvram.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("store live"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("store StdDefaults"), std::string::npos);
  EXPECT_NE(r.out.find("damaged"), std::string::npos);
  EXPECT_NE(r.out.find("Chain-a0a0a0a0-1111-2222-3333-444455556666"), std::string::npos);
  EXPECT_NE(r.out.find("NV,BS,RT"), std::string::npos);
}

// An authenticated record shows what the next authenticated write is checked against: the
// time stamp (or count) its chain's last record holds and the digest of its key.
TEST(Dump, AuthenticatedRecordsShowTheirTimeStampOrCountAndKeyDigest) {
  ToolSandbox box;
  fixture::StoreImage image = fixture::AreaImage(0x1000);
  std::array<std::uint8_t, 32> digest{};
  digest.fill(0xD1);
  constexpr std::uint64_t JAN_2025 = 1735689600;  // 2025-01-01 00:00:00
  // The head holds the value 1 and the update a time 61 seconds into 2025, so a dump that read the
  // head instead of the end of the chain would not print 00:01:01.
  const std::size_t timed = image.Add(Head{.Name = u"Timed",
                                           .Guid = VENDOR_A,
                                           .Data = {1},
                                           .Flags = 0x81 | NVAR_REC_AUTH,
                                           .Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, 1, digest)});
  image.Link(timed, image.Add(fixture::Update{.Data = {2}, .Extended = fixture::AuthUpdateExt(JAN_2025 + 61)}));
  image.Add(Head{.Name = u"Counted",
                 .Guid = VENDOR_A,
                 .Data = {3},
                 .Flags = 0x81 | NVAR_REC_AUTH,
                 .Extended = fixture::AuthHeadExt(NVAR_EXT_AUTH_WRITE, 5, {})});
  image.Add(Head{u"Plain", VENDOR_A, {4}});
  box.Write("nvram.bin", image.Image());

  const Json dump = DumpJson(box);
  std::map<std::string, Json> auth;
  for (const Json& r : dump["stores"][0]["records"].AsArray()) {
    if (r["kind"].AsString() == "variable") auth[r["name"].AsString()] = r["auth"];
  }
  // The at call throws when a record is missing from the map. With operator[] a missing Plain
  // would come out as a null value and pass the last check.
  EXPECT_TRUE(auth.at("Timed")["time_based"].AsBool());
  EXPECT_EQ(auth.at("Timed")["time"].AsString(), "2025-01-01 00:01:01") << "the chain's last record decides";
  EXPECT_EQ(auth.at("Timed")["key_digest"].AsString(), tool::HexLower(digest.data(), digest.size()));
  EXPECT_FALSE(auth.at("Counted")["time_based"].AsBool());
  EXPECT_EQ(auth.at("Counted")["count"].AsUnsigned(), 5u);
  EXPECT_TRUE(auth.at("Counted")["time"].IsNull());
  EXPECT_TRUE(auth.at("Plain").IsNull());

  const ToolResult r = box.Run({"dump", "nvram.bin"});
  EXPECT_NE(r.out.find("time stamp 2025-01-01 00:01:01, key digest " + tool::HexLower(digest.data(), digest.size())),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("count 5, key digest " + std::string(64, '0')), std::string::npos) << r.out;
}

// Long data folds into hex dump rows in text; JSON keeps it whole.
TEST(Dump, TextFoldsLongDataIntoRows) {
  ToolSandbox box;
  fixture::StoreImage image(0x200);
  // Twenty bytes make one full row of 16 and a second of 4 that starts at 00000010; the single
  // byte of Short stays on the variable's own line.
  image.Add(Head{u"Long", VENDOR_A, Bytes(20, 0x41)});
  image.Add(Head{u"Short", VENDOR_A, {0x42}});
  box.Write("nvram.bin", image.Image());
  const ToolResult r = box.Run({"dump", "nvram.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("20 bytes\n      00000000  41 41 41"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|AAAAAAAAAAAAAAAA|\n      00000010  41 41 41 41"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Short-a0a0a0a0-1111-2222-3333-444455556666  [live] NV,BS  42\n"), std::string::npos) << r.out;
  const Json dump = DumpJson(box);
  std::string whole;
  for (int i = 0; i < 20; ++i) whole += "41";
  EXPECT_EQ((*FindVariable(dump, "Long"))["data"].AsString(), whole);
}

// A file of a main and a backup area is described as start-up takes it, whichever half holds
// the store, with or without --backup.
TEST(Dump, AFileOfTwoAreasShowsBothAndDescribesTheOneStartupLoads) {
  ToolSandbox box;
  ASSERT_EQ(
      box.Run({"--flash", "pair.bin", "--area-size", "0x8000", "--backup", "set",
               "Kept-" + std::string("a0a0a0a0-1111-2222-3333-444455556666"), "--attrs", "NV,BS", "--data", "07"})
          .exitCode,
      0);
  const std::vector<std::uint8_t> pair = box.Read("pair.bin");
  // Swapping the halves puts the one with the store second, in the place of the backup area. The
  // tool must then choose by what the halves hold and not by their position.
  std::vector<std::uint8_t> swapped(pair.begin() + 0x8000, pair.end());
  swapped.insert(swapped.end(), pair.begin(), pair.begin() + 0x8000);
  box.Write("swapped.bin", swapped);
  // No case passes --area-size, so the tool has to find the boundary at 0x8000 from the file
  // itself.
  const struct {
    std::vector<std::string> args;
    std::size_t inUse;
  } cases[] = {
      {{"dump", "pair.bin", "--json"}, 0},
      {{"--backup", "dump", "pair.bin", "--json"}, 0},
      {{"dump", "swapped.bin", "--json"}, 1},
  };
  for (const auto& c : cases) {
    const ToolResult r = box.Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string error;
    const auto dump = tool::JsonParse(r.out, &error);
    ASSERT_TRUE(dump) << error;
    const Json& areas = (*dump)["areas"];
    ASSERT_EQ(areas.Size(), 2u) << r.out;
    EXPECT_EQ(areas[0]["name"].AsString(), "main");
    EXPECT_EQ(areas[1]["offset"].AsUnsigned(), 0x8000u);
    EXPECT_EQ(areas[c.inUse]["in_use"].AsBool(), true) << testing::PrintToString(c.args);
    EXPECT_EQ(areas[1 - c.inUse]["in_use"].AsBool(), false);
    EXPECT_NE(FindVariable(*dump, "Kept"), nullptr) << "the store of the area in use";
  }
  const ToolResult text = box.Run({"dump", "swapped.bin"});
  EXPECT_NE(text.out.find("backup area at 0x8000: state 0x0f, the one start-up loads"), std::string::npos)
      << text.out;
}

// Status 2 goes to a wrong command line or a file that is not there, 1 to a file that can be read
// but is too small to be an image.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
};

class DumpErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DumpErrors, ExitStatusAndOneLineMessage) {
  ToolSandbox box;
  box.Write("tiny.bin", Bytes(8, 0xFF));
  const ToolResult r = box.Run(GetParam().args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode);
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(r.err.empty());
  if (GetParam().exitCode == 1) {
    // The first newline must also be the last character, so the message is one line. On an empty
    // text both sides would be npos and agree, which is why emptiness is checked separately above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpErrors,
                         testing::Values(ErrorCase{"MissingFile", {"dump", "absent.bin"}, 2},
                                         ErrorCase{"TooSmall", {"dump", "tiny.bin"}, 1},
                                         ErrorCase{"TwoFiles", {"dump", "tiny.bin", "tiny.bin"}, 2},
                                         ErrorCase{"UnknownOption", {"dump", "tiny.bin", "--frob"}, 2},
                                         ErrorCase{"BadFlags", {"dump", "tiny.bin", "--startup-flags", "x"}, 2},
                                         ErrorCase{"NoCommand", {}, 2}, ErrorCase{"UnknownCommand", {"frob"}, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace cli
