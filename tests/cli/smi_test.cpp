// smi: raw communication buffers to the variable driver's handler, a valid request and
// hostile ones, and what the tool says about each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tools/varstore/text.h"

namespace cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tool::Json;

constexpr std::uint64_t GET_VARIABLE = 0xC000000000000000ULL;
constexpr std::uint64_t GET_NEXT_VARIABLE_NAME = 0xC000000000000001ULL;
constexpr std::uint64_t QUERY_VARIABLE_INFO = 0xC000000000000003ULL;
// 8 bytes of function code, 8 of name size and 16 of GUID come before the name.
constexpr std::size_t NAME_OFFSET = 32;  // of a GetNextVariableName request
// The GUID as it lies in memory: the first three groups of 8be4df61-93ca-11d2 are stored low byte
// first, the last eight bytes in written order.
constexpr std::uint8_t GLOBAL_GUID[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                          0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};

// Appends the low `width` bytes of the value, lowest first.
void PutLe(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Code 0 for a variable of EFI_GLOBAL_VARIABLE with `room` bytes for its data.
Bytes GetVariableRequest(const std::u16string& name, std::uint64_t room) {
  // The fields land at fixed offsets that the tests below index: code 0, GUID 8, attributes 24,
  // name size 32, data size 40, name 48. "Timeout" with 2 bytes of room gives 48 + 16 + 2 = 66
  // bytes.
  Bytes b;
  PutLe(b, GET_VARIABLE, 8);
  b.insert(b.end(), std::begin(GLOBAL_GUID), std::end(GLOBAL_GUID));
  PutLe(b, 0, 8);  // attributes and reserved
  // The size is in bytes and counts the terminator: 7 characters make 16.
  PutLe(b, 2 * (name.size() + 1), 8);
  PutLe(b, room, 8);
  for (char16_t u : name + u'\0') PutLe(b, u, 2);
  b.resize(b.size() + room, 0);
  return b;
}

// Code 1 after a variable of EFI_GLOBAL_VARIABLE, with `room` bytes for the next name.
Bytes NextNameRequest(const std::u16string& previous, std::uint64_t room) {
  Bytes b;
  PutLe(b, GET_NEXT_VARIABLE_NAME, 8);
  PutLe(b, room, 8);
  b.insert(b.end(), std::begin(GLOBAL_GUID), std::end(GLOBAL_GUID));
  for (char16_t u : previous + u'\0') PutLe(b, u, 2);
  // Sizes the name area to exactly `room`, padding with zeros or cutting. Room must therefore
  // cover the previous name and its terminator, which for "Lang" is 10 bytes.
  b.resize(NAME_OFFSET + room, 0);
  return b;
}

// Reads two-byte units until a zero one or the end of the buffer. Testing at + 1 keeps a lone last
// byte from being read as half a unit.
std::u16string NameIn(const Bytes& reply) {
  std::u16string name;
  for (std::size_t at = NAME_OFFSET; at + 1 < reply.size() && (reply[at] | reply[at + 1]) != 0; at += 2) {
    name += static_cast<char16_t>(reply[at] | reply[at + 1] << 8);
  }
  return name;
}

std::string Hex(const Bytes& b) { return tool::HexLower(b.data(), b.size()); }

// Same area size for each run; the input feeds `script -`.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args, input);
}

// Gives the buffer as the handler left it. The parse result is used unchecked, so the reply must
// carry a "buffer" of valid hex.
Bytes Returned(const Json& reply) { return *tool::HexParse(reply["buffer"].AsString()); }

TEST(Smi, AGetVariableRequestComesBackAnswered) {
  ToolSandbox box;
  const Bytes request = GetVariableRequest(u"Timeout", 2);
  ToolResult r = Vs(box, {"--json", "smi", Hex(request)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json reply = JsonOf(r.out);
  EXPECT_FALSE(reply["refused"].AsBool());
  EXPECT_EQ(reply["status"].AsString(), "EFI_SUCCESS");
  const Bytes after = Returned(reply);
  ASSERT_EQ(after.size(), request.size());
  // The status takes the place of the function code in the first 8 bytes. The request had a
  // nonzero code there, so zeros prove that it was overwritten with EFI_SUCCESS.
  EXPECT_EQ(Hex(Bytes(after.begin(), after.begin() + 8)), "0000000000000000");
  EXPECT_EQ(after[24], 0x07) << "the attributes are written into the buffer";
  EXPECT_EQ(Hex(Bytes(after.end() - 2, after.end())), "0500") << "the built-in Timeout";

  r = Vs(box, {"smi", Hex(request)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "status: EFI_SUCCESS\n" + Hex(after) + "\n");

  // No room: the size needed comes back with the status.
  const Json tooSmall = JsonOf(Vs(box, {"--json", "smi", Hex(GetVariableRequest(u"Timeout", 0))}).out);
  EXPECT_EQ(tooSmall["status"].AsString(), "EFI_BUFFER_TOO_SMALL");
  // Offset 40 is the data size: 0 went in, and the 2 bytes that Timeout needs come back.
  EXPECT_EQ(Returned(tooSmall)[40], 2);
}

// "Lang" set in the live store comes out first; the standard defaults' "Timeout" is next but
// does not fit 10 bytes. Asked again with room for it, the driver resumes after the live
// "Lang", not after the defaults' own "Lang", which would skip "Timeout".
TEST(Smi, ANameRequestRetriedWithMoreRoomGetsTheNameThatDidNotFit) {
  ToolSandbox box;
  // All three commands run in one script, so the second request meets the driver in the state the
  // first one left. Room of 10 just holds "Lang" with its terminator; 32 is enough for the 16
  // bytes of "Timeout".
  const std::string script =
      "set Lang --attrs NV,BS,RT --utf8 fra\n"
      "smi " +
      Hex(NextNameRequest(u"Lang", 10)) +
      "\n"
      "smi " +
      Hex(NextNameRequest(u"Lang", 32)) + "\n";
  const ToolResult r = Vs(box, {"--json", "script", "-"}, script);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(lines[1]["status"].AsString(), "EFI_BUFFER_TOO_SMALL");
  // Offset 8 is the name size: 8 units of 2 bytes with the terminator.
  EXPECT_EQ(Returned(lines[1])[8], 16) << "the size \"Timeout\" needs";
  EXPECT_EQ(lines[2]["status"].AsString(), "EFI_SUCCESS");
  EXPECT_EQ(NameIn(Returned(lines[2])), u"Timeout");
}

TEST(Smi, AMisalignedBufferIsServedFromItsNextEightByteBoundary) {
  ToolSandbox box;
  // With the buffer placed 4 bytes past a boundary, the next one is 4 bytes in. The filler covers
  // that stretch and the request starts right on the boundary.
  Bytes shifted(4, 0xEE);
  const Bytes request = GetVariableRequest(u"Timeout", 2);
  shifted.insert(shifted.end(), request.begin(), request.end());
  const ToolResult r = Vs(box, {"--json", "smi", Hex(shifted), "--misalign", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json reply = JsonOf(r.out);
  EXPECT_EQ(reply["status"].AsString(), "EFI_SUCCESS");
  const Bytes after = Returned(reply);
  EXPECT_EQ(Hex(Bytes(after.begin(), after.begin() + 4)), "eeeeeeee") << "the skipped bytes stay as they were";
  EXPECT_EQ(Hex(Bytes(after.end() - 2, after.end())), "0500");
}

struct Hostile {
  const char* name;
  Bytes buffer;
  std::vector<std::string> options;
  const char* status;  // null: refused untouched
};

TEST(Smi, HostileBuffersAreRefusedUntouchedOrAnsweredWithAnError) {
  // The sizes inside the request still add up to 66, but the buffer is now 67 bytes long.
  Bytes oneByteLonger = GetVariableRequest(u"Timeout", 2);
  oneByteLonger.push_back(0);
  Bytes oddName = GetVariableRequest(u"Timeout", 2);
  // Byte 32 is the low byte of the name size: 16 becomes 15, which cannot be a whole number of
  // two-byte characters.
  oddName[32] = 15;
  Bytes unknownCode = GetVariableRequest(u"Timeout", 2);
  unknownCode[0] = 0x09;
  Bytes queryOf48;
  PutLe(queryOf48, QUERY_VARIABLE_INFO, 8);
  // The rest of the request stays zero; its total length is what this case is about.
  queryOf48.resize(48, 0);
  // The two short cases have less than the 8-byte code to offer: 7 bytes outright, and 9 bytes of
  // which alignment skips 4 and leaves 5.
  const std::vector<Hostile> cases = {
      {"InSmram", GetVariableRequest(u"Timeout", 2), {"--in-smram"}, nullptr},
      {"InSmramMisaligned", GetVariableRequest(u"Timeout", 2), {"--in-smram", "--misalign", "3"}, nullptr},
      {"BelowAHeader", Bytes(7, 0x00), {}, nullptr},
      {"BelowAHeaderOnceAligned", Bytes(9, 0x00), {"--misalign", "4"}, nullptr},
      {"OneByteLonger", oneByteLonger, {}, "EFI_INVALID_PARAMETER"},
      {"OddNameSize", oddName, {}, "EFI_INVALID_PARAMETER"},
      {"UnknownFunctionCode", unknownCode, {}, "EFI_INVALID_PARAMETER"},
      {"QueryOf48Bytes", queryOf48, {}, "EFI_INVALID_PARAMETER"},
  };
  ToolSandbox box;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", "smi", Hex(c.buffer)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult r = Vs(box, args);
    const Json reply = JsonOf(r.out);
    // A refusal shows as exit code 1, a null status and an unchanged buffer. An error status is
    // still an answer from the handler, so that branch expects exit code 0.
    if (c.status == nullptr) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(reply["refused"].AsBool());
      EXPECT_TRUE(reply["status"].IsNull());
      EXPECT_EQ(Returned(reply), c.buffer);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_FALSE(reply["refused"].AsBool());
      EXPECT_EQ(reply["status"].AsString(), c.status);
    }
    // Checked for refused and answered cases alike: the tool must not report an access outside the
    // buffer.
    EXPECT_EQ(r.err.find("outside the buffer"), std::string::npos) << r.err;
  }

  const ToolResult text = Vs(box, {"smi", Hex(GetVariableRequest(u"Timeout", 2)), "--in-smram"});
  EXPECT_EQ(text.exitCode, 1);
  // Tests the start of the text output, since the buffer's hex may follow.
  EXPECT_EQ(text.out.rfind("refused: the handler left the buffer untouched\n", 0), 0u) << text.out;
}

TEST(Smi, BuffersTheToolCannotPlaceAreUsageErrors) {
  ToolSandbox box;
  EXPECT_EQ(Vs(box, {"smi", "0g"}).exitCode, 2);
  EXPECT_EQ(Vs(box, {"smi"}).exitCode, 2);
  EXPECT_EQ(Vs(box, {"smi", "00", "--misalign", "x"}).exitCode, 2);
  // One byte at offset 0x10000 already lies past the window, so the tool stops with 2 before there
  // is a handler's verdict, which would give 1.
  const ToolResult r = Vs(box, {"smi", "00", "--in-smram", "--misalign", "0x10000"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("does not fit the SMRAM window"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cli
