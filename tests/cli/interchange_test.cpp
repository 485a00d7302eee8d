// import and export end to end: Debian's OVMF volumes through the booted driver, exact round
// trips through every format, refusals that name the variable and save nothing, and bad
// input that changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/variable_attributes.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/signature_list_builder.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/interchange_edk2.h"
#include "tools/varstore/text.h"

namespace cli {
namespace {

using tool::Json;

const char* const OVMF_MS = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
const char* const OVMF_SNAKEOIL = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd";
const char* const GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* const SECURITY_DATABASE = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";

ToolResult Small(const ToolSandbox& box, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--area-size", TEST_AREA_SIZE});
  return box.Run(args, input);
}

std::map<std::string, std::string> Refused(const Json& report) {
  std::map<std::string, std::string> refused;
  for (const Json& r : report["refused"].AsArray()) refused[r["variable"].AsString()] = r["reason"].AsString();
  return refused;
}

// The variables of a JSON export by Name-GUID, each as its JSON text.
std::map<std::string, std::string> ExportedVariables(const std::string& text) {
  std::map<std::string, std::string> out;
  const Json doc = JsonOf(text);
  for (const Json& v : doc["variables"].AsArray()) out[v["name"].AsString() + "-" + v["guid"].AsString()] = v.Dump();
  return out;
}

std::string ExportJson(const ToolSandbox& box, const std::string& flash, const std::string& file,
                       bool volatileToo = false) {
  std::vector<std::string> args = {"--flash", flash, "export", file, "--format", "json"};
  if (volatileToo) args.push_back("--include-volatile");
  const ToolResult r = box.Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto bytes = box.Read(file);
  return std::string(bytes.begin(), bytes.end());
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> FolderFiles(const ToolSandbox& box, const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(box.Path(dir))) {
    files[e.path().filename().string()] = box.Read(dir + "/" + e.path().filename().string());
  }
  return files;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return tool::HexLower(bytes.data(), bytes.size()); }

std::string CertHex(const std::string& der) {
  return Hex(fixture::ReadFile(fixture::SecureBootData() / "certs" / der));
}

// The X.509 entries of a key variable's signature lists, each as hex; empty when the lists
// do not walk to the end of the value.
std::vector<std::string> X509Entries(const std::string& hex) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 28 <= b.size()) {
    const std::uint32_t listSize = LoadLe32(b.data() + at + 16);
    const std::uint32_t headerSize = LoadLe32(b.data() + at + 20);
    const std::uint32_t signatureSize = LoadLe32(b.data() + at + 24);
    if (listSize < 28 + headerSize || listSize > b.size() - at || signatureSize <= 16) return {};
    const bool x509 = std::memcmp(b.data() + at, &EFI_CERT_X509_GUID, sizeof(EFI_GUID)) == 0;
    for (std::size_t e = at + 28 + headerSize; x509 && e + signatureSize <= at + listSize; e += signatureSize) {
      out.push_back(tool::HexLower(b.data() + e + 16, signatureSize - 16));
    }
    at += listSize;
  }
  return at == b.size() ? out : std::vector<std::string>{};
}

const std::vector<std::string>& KeyVariables() {
  static const std::vector<std::string> keys = {std::string("PK-") + GLOBAL, std::string("KEK-") + GLOBAL,
                                                std::string("db-") + SECURITY_DATABASE,
                                                std::string("dbx-") + SECURITY_DATABASE};
  return keys;
}

// The OVMF volume with its keys into FLASH; other variables the platform does not take are
// left out (--partial), since what is under test is what the keys go through next.
void ImportOvmfKeys(const ToolSandbox& box, const std::string& flash) {
  const ToolResult r = box.Run({"--flash", flash, "--json", "import", "--partial", OVMF_MS});
  ASSERT_LE(r.exitCode, 1) << r.out << r.err;
  const std::map<std::string, std::string> refused = Refused(JsonOf(r.out));
  for (const std::string& key : KeyVariables()) ASSERT_EQ(refused.count(key), 0u) << key << ": " << r.out;
}

const char* const SECURE_BOOT_ENABLE = "SecureBootEnable-f0a30bc7-af08-4556-99c4-001009c93a44";
const char* const DEPLOYMENT_MODE_NV = "DeploymentModeNv-97e8965f-c761-4f48-b6e4-9ffa9cb2a2d6";

bool Noted(const Json& report, const std::string& text) {
  for (const Json& note : report["notes"].AsArray()) {
    if (note.AsString().find(text) != std::string::npos) return true;
  }
  return false;
}

// The keys land too, PK last in Setup mode, so the platform ends in User mode. "SecureBootEnable"
// is no refusal: on this platform it is never stored, and the import says what the firmware
// made of the write (the Secure Boot settings it would set are closed to an import without
// access).
TEST(Import, OvmfVolumeLandsWithItsBootEntriesAndKeys) {
  ToolSandbox box;
  const auto source = tool::FileBytesRead(OVMF_MS);
  ASSERT_TRUE(source) << "the ovmf package is not installed";

  // In one boot, so "SetupMode", which lives only as long as the boot, can be read back.
  ToolResult r =
      box.Run({"--json", "script", "-"},
              std::string("import ") + OVMF_MS + "\nsecureboot\nget SetupMode\nget " + SECURE_BOOT_ENABLE + "\n");
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 1) << "only the emulated variable's read fails";
  const Json& report = lines[0];
  EXPECT_TRUE(Refused(report).empty()) << r.out;
  EXPECT_TRUE(report["saved"].AsBool());
  EXPECT_TRUE(Noted(report, std::string(SECURE_BOOT_ENABLE) + ": not stored: this firmware emulates it")) << r.out;
  EXPECT_TRUE(Noted(report, std::string(DEPLOYMENT_MODE_NV) + ": created as 1 (Setup mode)")) << r.out;
  EXPECT_TRUE(Noted(report, "certdb-d9bee56e")) << r.out;
  EXPECT_EQ(lines[1]["mode"].AsString(), "User");
  EXPECT_EQ(lines[1]["SetupMode"].AsUnsigned(), 0u);
  EXPECT_EQ(lines[1]["DeploymentModeNv"].AsUnsigned(), 0u);
  EXPECT_EQ(lines[2]["data"].AsString(), "00");
  EXPECT_EQ(lines[3]["status"].AsString(), "EFI_NOT_FOUND");
  std::vector<std::string> imported;
  for (const Json& name : report["imported"].AsArray()) imported.push_back(name.AsString());
  for (const std::string& key : KeyVariables()) {
    EXPECT_NE(std::find(imported.begin(), imported.end(), key), imported.end()) << key;
  }
  // The mode is stored: the next boot starts in User mode.
  r = box.Run({"--json", "secureboot"});
  EXPECT_EQ(JsonOf(r.out)["mode"].AsString(), "User");
  EXPECT_EQ(JsonOf(r.out)["DeploymentModeNv"].AsUnsigned(), 0u);

  // Every variable of the volume that was not refused reads back as the volume holds it.
  const tool::Edk2Parse parsed = tool::InterchangeEdk2Parse(*source);
  ASSERT_TRUE(parsed.parse.Ok());
  const std::map<std::string, std::string> exported = ExportedVariables(ExportJson(box, "nvram.bin", "out.json"));
  for (const auto& v : parsed.parse.variables) {
    const std::string name = tool::Utf16ToDisplay(v.variable.Name) + "-" + tool::GuidToText(v.variable.Guid);
    if (name == SECURE_BOOT_ENABLE) continue;
    ASSERT_EQ(exported.count(name), 1u) << name;
    const Json got = JsonOf(exported.at(name));
    EXPECT_EQ(got["attr"].AsUnsigned(), v.attributes) << name;
    EXPECT_EQ(got["data"].AsString(), tool::HexLower(v.data.data(), v.data.size())) << name;
    // The key variables keep the time stamps the volume holds, and carry a digest field.
    if ((v.attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
      ASSERT_TRUE(v.time.has_value()) << name;
      EXPECT_EQ(got["time"].AsString(), tool::HexLower(v.time->data(), v.time->size())) << name;
      EXPECT_EQ(got["digest"].AsString().size(), 64u) << name;
    }
  }
  const Json kek = JsonOf(exported.at(std::string("KEK-") + GLOBAL));
  EXPECT_EQ(kek["time"].AsString(), "e907030a023527000000000000000000");
  const std::vector<std::string> kekCerts = X509Entries(kek["data"].AsString());
  ASSERT_EQ(kekCerts.size(), 2u) << "the distribution's own key and KEK CA 2011";
  EXPECT_NE(std::find(kekCerts.begin(), kekCerts.end(), CertHex("MicCorKEKCA2011_2011-06-24.der")), kekCerts.end());
  const std::vector<std::string> dbCerts =
      X509Entries(JsonOf(exported.at(std::string("db-") + SECURITY_DATABASE))["data"].AsString());
  EXPECT_EQ(dbCerts, (std::vector<std::string>{CertHex("MicWinProPCA2011_2011-10-19.der"),
                                               CertHex("MicCorUEFCA2011_2011-06-27.der")}));
  EXPECT_EQ(X509Entries(JsonOf(exported.at(std::string("PK-") + GLOBAL))["data"].AsString()).size(), 1u);

  r = box.Run({"--json", "boot", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json boot = JsonOf(r.out);
  std::map<std::string, std::pair<std::string, std::string>> entries;
  for (const Json& e : boot["entries"].AsArray()) {
    entries[e["number"].AsString()] = {e["description"].AsString(), e["device_path"].AsString()};
  }
  EXPECT_EQ(entries["0000"].first, "UiApp");
  EXPECT_EQ(entries["0000"].second,
            "Fv(7cb8bdc9-f8eb-4f34-aaea-3ee4af6516a1)/FvFile(462caa21-7614-4503-836e-8ab6f4662331)");
  EXPECT_EQ(entries["0001"].second, "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0x0,0xffff,0x0)");
  EXPECT_EQ(entries["0002"].first, "EFI Internal Shell");
}

// The published dbx and db updates land on the volume's keys as signed appends under its KEK
// CA 2011, and an edk2 export of the result brings them into a fresh flash file.
TEST(Import, PublishedUpdatesApplyToAnOvmfVolumeAndSurviveAnEdk2Export) {
  ToolSandbox box;
  ImportOvmfKeys(box, "a.bin");
  const std::string before = ExportJson(box, "a.bin", "before.json");
  const auto update = [](const std::string& file) { return (fixture::SecureBootData() / "updates" / file).string(); };
  for (const auto& [var, file] :
       {std::pair<std::string, std::string>{"dbx", "DBXUpdate_amd64.bin"}, {"db", "DBUpdate2024.bin"}}) {
    const ToolResult r =
        box.Run({"--flash", "a.bin", "append", var, "--attrs", "NV,BS,RT,AT", "--data-file", update(file)});
    ASSERT_EQ(r.exitCode, 0) << file << ": " << r.err;
  }
  const std::map<std::string, std::string> was = ExportedVariables(before);
  const std::map<std::string, std::string> now = ExportedVariables(ExportJson(box, "a.bin", "a.json"));
  for (const char* var : {"db-", "dbx-"}) {
    const Json old = JsonOf(was.at(var + std::string(SECURITY_DATABASE)));
    const Json got = JsonOf(now.at(var + std::string(SECURITY_DATABASE)));
    const std::string payload = Hex(fixture::UpdatePayload(
        fixture::ReadFile(update(std::string(var) == "db-" ? "DBUpdate2024.bin" : "DBXUpdate_amd64.bin"))));
    // What the volume held stays in front; the update's last entry is there after it.
    EXPECT_EQ(got["data"].AsString().compare(0, old["data"].AsString().size(), old["data"].AsString()), 0) << var;
    EXPECT_NE(got["data"].AsString().find(payload.substr(payload.size() - 64)), std::string::npos) << var;
    // The updates' 2010 stamps are older than the volume's: the stored stamp stays.
    EXPECT_EQ(got["time"].AsString(), old["time"].AsString()) << var;
  }
  EXPECT_EQ(X509Entries(JsonOf(now.at(std::string("db-") + SECURITY_DATABASE))["data"].AsString()).back(),
            CertHex("WindowsUEFICA2023.der"));

  // edk2 -> varstore -> edk2: the same volume; and the same variables, data, stamps, digests.
  ToolResult r = box.Run({"--flash", "a.bin", "export", "a.fd", "--format", "edk2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = box.Run({"--flash", "b.bin", "--json", "import", "a.fd"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Refused(JsonOf(r.out)).empty()) << r.out;
  EXPECT_EQ(ExportJson(box, "b.bin", "b.json"), ExportJson(box, "a.bin", "a.json"));
  ASSERT_EQ(box.Run({"--flash", "b.bin", "export", "b.fd", "--format", "edk2"}).exitCode, 0);
  EXPECT_EQ(box.Read("b.fd"), box.Read("a.fd"));
}

// A platform leaves Setup mode exactly when the import brings a PK: after it, keys that are
// not signed by that PK are refused, and the refusal says so; before it they are taken.
TEST(Import, KeysAreRefusedAfterAnImportOnlyWhenItBroughtAPk) {
  const std::string dbxList =
      Hex(fixture::SignatureList(EFI_CERT_SHA256_GUID, std::vector<fixture::Bytes>{fixture::Bytes(32, 0xA5)}));
  const auto keysOnly = [&](const std::string& name, const std::string& guid, const std::string& time) {
    const std::string doc = std::string(R"({"version": 2, "variables": [{"guid": ")") + guid + R"(", "name": ")" +
                            name + R"(", "attr": 39, "data": ")" + dbxList + R"(", "time": ")" + time + R"("}]})";
    return std::vector<std::uint8_t>(doc.begin(), doc.end());
  };
  struct Case {
    std::string what;
    std::string source;
    bool pk;
  };
  const std::vector<Case> cases = {
      {"the OVMF volume", OVMF_MS, true},
      {"a db alone", "db.json", false},
  };
  for (const Case& c : cases) {
    ToolSandbox box;
    box.Write("db.json", keysOnly("db", SECURITY_DATABASE, "e907030a023527000000000000000000"));
    box.Write("later.json", keysOnly("dbx", SECURITY_DATABASE, "ea070101000000000000000000000000"));
    if (c.pk) {
      ImportOvmfKeys(box, "nvram.bin");
    } else {
      ASSERT_EQ(box.Run({"import", c.source}).exitCode, 0) << c.what;
    }
    EXPECT_EQ(box.Run({"get", "PK"}).exitCode, c.pk ? 0 : 1) << c.what;
    const auto before = box.Read("nvram.bin");
    const ToolResult r = box.Run({"--json", "import", "later.json"});
    EXPECT_EQ(r.exitCode, c.pk ? 1 : 0) << c.what << ": " << r.out << r.err;
    if (!c.pk) continue;
    const std::map<std::string, std::string> refused = Refused(JsonOf(r.out));
    const std::string dbx = std::string("dbx-") + SECURITY_DATABASE;
    ASSERT_EQ(refused.count(dbx), 1u) << r.out;
    EXPECT_EQ(refused.at(dbx),
              "EFI_SECURITY_VIOLATION (the store's PK is enrolled, and imported keys are not "
              "signed by it)");
    EXPECT_EQ(box.Read("nvram.bin"), before) << c.what;
  }
}

// "SecureBootEnable" goes to the firmware as any variable does: where the firmware takes the
// one-byte write, it lands in "SecureBootSetup" and is noted as not stored; of another size
// the firmware keeps it as an ordinary variable, and the import counts it as imported.
TEST(Import, AnEmulatedVariableIsHandedToTheFirmwareAndNotedWhenNotStored) {
  const std::string setup = R"({"guid": "7b59104a-c00d-4158-87ff-f04d6396a915", "name": "SecureBootSetup", )"
                            R"("attr": 7, "data": "00010100040404"})";
  const auto enable = [](const std::string& data) {
    return R"({"guid": "f0a30bc7-af08-4556-99c4-001009c93a44", "name": "SecureBootEnable", "attr": 7, "data": ")" +
           data + R"("})";
  };
  struct Case {
    std::string what;
    std::string variables;
    std::string note;  // empty: imported as stored
    std::string setupAfter;
  };
  const std::vector<Case> cases = {
      {"taken under the CMOS override", setup + "," + enable("03"), "the write answered EFI_SUCCESS",
       "01010100040404"},
      {"no settings to set", enable("01"), "the write answered EFI_NOT_FOUND", ""},
      {"two bytes", enable("0101"), "", ""},
  };
  for (const Case& c : cases) {
    ToolSandbox box;
    const std::string doc = R"({"version": 2, "variables": [)" + c.variables + "]}";
    box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
    ToolResult r = Small(box, {"--cmos", "0x78=4", "--json", "import", "in.json"});
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.out << r.err;
    const Json report = JsonOf(r.out);
    EXPECT_TRUE(Refused(report).empty()) << c.what << ": " << r.out;
    const std::string name = std::string(SECURE_BOOT_ENABLE);
    const auto& imported = report["imported"].AsArray();
    const bool counted =
        std::any_of(imported.begin(), imported.end(), [&](const Json& n) { return n.AsString() == name; });
    EXPECT_EQ(counted, c.note.empty()) << c.what << ": " << r.out;
    if (!c.note.empty()) {
      EXPECT_TRUE(Noted(report, name + ": not stored: this firmware emulates it")) << c.what << ": " << r.out;
      EXPECT_TRUE(Noted(report, c.note)) << c.what << ": " << r.out;
    }
    if (!c.setupAfter.empty()) {
      r = Small(box, {"--json", "get", "SecureBootSetup-7b59104a-c00d-4158-87ff-f04d6396a915"});
      EXPECT_EQ(JsonOf(r.out)["data"].AsString(), c.setupAfter) << c.what;
    }
  }
}

// Keys brought into a store that never had a mode go in under Setup mode, which the store
// then keeps until a PK arrives; an import without keys leaves the mode variables alone, and a
// "SetupMode" the source brings gives way to the one the firmware reports.
TEST(Import, KeysWithoutAPkLeaveThePlatformInSetupMode) {
  const std::string dbList =
      Hex(fixture::SignatureList(EFI_CERT_SHA256_GUID, std::vector<fixture::Bytes>{fixture::Bytes(32, 0x5A)}));
  const std::string plain =
      std::string(R"({"guid": ")") + TEST_GUID + R"(", "name": "Plain", "attr": 7, "data": "01"})";
  const std::string db = std::string(R"({"guid": ")") + SECURITY_DATABASE +
                         R"(", "name": "db", "attr": 39, "data": ")" + dbList +
                         R"(", "time": "e907030a023527000000000000000000"})";
  const std::string setupMode =
      std::string(R"({"guid": ")") + GLOBAL + R"(", "name": "SetupMode", "attr": 6, "data": "00"})";
  struct Case {
    std::string what;
    std::string variables;
    bool keys;
  };
  const std::vector<Case> cases = {
      {"a db and a SetupMode", plain + "," + setupMode + "," + db, true},
      {"no key", plain, false},
  };
  for (const Case& c : cases) {
    ToolSandbox box;
    const std::string doc = R"({"version": 2, "variables": [)" + c.variables + "]}";
    box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
    const ToolResult r = Small(box, {"--json", "script", "-"}, "import in.json\nsecureboot\n");
    const std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.out;
    EXPECT_TRUE(Refused(lines[0]).empty()) << c.what << ": " << r.out;
    const Json& state = lines[1];
    EXPECT_EQ(state["mode"].AsString(), c.keys ? "Setup" : "User") << c.what;
    if (c.keys) {
      EXPECT_EQ(state["SetupMode"].AsUnsigned(), 1u) << c.what;
      EXPECT_EQ(state["DeploymentModeNv"].AsUnsigned(), 1u) << c.what;
      EXPECT_TRUE(Noted(lines[0], std::string("SetupMode-") + GLOBAL + ": not imported")) << r.out;
    } else {
      EXPECT_TRUE(state["SetupMode"].IsNull()) << c.what;
      EXPECT_TRUE(state["DeploymentModeNv"].IsNull()) << c.what;
    }
    const Json next = JsonOf(Small(box, {"--json", "secureboot"}).out);
    EXPECT_EQ(next["mode"].AsString(), c.keys ? "Setup" : "User") << c.what;
  }
}

// Only a machine booted without the signature service is said to take no authenticated writes.
TEST(Import, WithoutTheSignatureServiceTheKeysAreRefusedForThatReason) {
  ToolSandbox box;
  ToolResult r = box.Run({"--no-signature-service", "--json", "import", OVMF_MS});
  EXPECT_EQ(r.exitCode, 1);
  const std::map<std::string, std::string> refused = Refused(JsonOf(r.out));
  for (const std::string& key : KeyVariables()) {
    ASSERT_EQ(refused.count(key), 1u) << key << ": " << r.out;
    EXPECT_EQ(refused.at(key), "EFI_UNSUPPORTED (the firmware takes no authenticated writes)");
  }
  for (const auto& [variable, reason] : refused) {
    const bool key = std::find(KeyVariables().begin(), KeyVariables().end(), variable) != KeyVariables().end();
    EXPECT_EQ(reason.find("authenticated writes") != std::string::npos, key) << variable << ": " << reason;
  }
  EXPECT_EQ(box.Run({"get", "PK"}).exitCode, 1) << "nothing was saved";
}

// Each format's round trip through the driver is exact with the OVMF volume's keys in it.
TEST(Import, RoundTripsKeepTheKeyVariables) {
  ToolSandbox box;
  ImportOvmfKeys(box, "src.bin");
  for (const std::string format : {"json", "efivarfs", "edk2"}) {
    const std::string first = "first." + format;
    const std::string again = "again." + format;
    ToolResult r = box.Run({"--flash", "src.bin", "export", first, "--format", format});
    ASSERT_EQ(r.exitCode, 0) << format << ": " << r.err;
    const std::string flash = format + ".bin";
    r = box.Run({"--flash", flash, "--json", "import", first, "--format", format});
    ASSERT_EQ(r.exitCode, 0) << format << ": " << r.out << r.err;
    r = box.Run({"--flash", flash, "export", again, "--format", format});
    ASSERT_EQ(r.exitCode, 0) << format << ": " << r.err;
    if (format == "efivarfs") {
      const auto files = FolderFiles(box, first);
      EXPECT_EQ(files, FolderFiles(box, again));
      EXPECT_EQ(files.count(std::string("PK-") + GLOBAL), 1u);
    } else {
      EXPECT_EQ(box.Read(first), box.Read(again)) << format;
    }
    // efivarfs holds no time stamps; the others bring the keys back with theirs.
    if (format != "efivarfs") {
      EXPECT_EQ(ExportJson(box, flash, format + ".check.json"), ExportJson(box, "src.bin", "src.json")) << format;
    }
  }
}

TEST(Import, OvmfVolumeRoundTripsThroughAnEdk2Export) {
  ToolSandbox box;
  box.Run({"--flash", "a.bin", "import", "--partial", OVMF_SNAKEOIL});
  ToolResult r = box.Run({"--flash", "a.bin", "export", "a.fd", "--format", "edk2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(box.Read("a.fd").size(), 0x84000u);
  r = box.Run({"--flash", "b.bin", "--json", "import", "a.fd"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ExportJson(box, "a.bin", "a.json"), ExportJson(box, "b.bin", "b.json"));
  // Written over the volume it came from, an export keeps that volume's shape.
  r = box.Run({"--flash", "b.bin", "export", "a.fd", "--format", "edk2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(box.Read("a.fd").size(), 0x84000u);
}

TEST(Import, JsonAndEfivarfsRoundTripsAreExact) {
  ToolSandbox box;
  const std::string doc = std::string(R"({"version": 2, "variables": [)") + R"({"guid": ")" + TEST_GUID +
                          R"(", "name": "Plain", "attr": 7, "data": "0102"},)" + R"({"guid": ")" + TEST_GUID +
                          R"(", "name": "Fleeting", "attr": 6, "data": "ff"},)" + R"({"guid": ")" + TEST_GUID +
                          R"(", "name": "Signed", "attr": 39, "data": "aa55",)" +
                          R"( "time": "e907030a023527000000000000000000",)" +
                          R"( "digest": "0101010101010101010101010101010101010101010101010101010101010101"}]})";
  box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
  ToolResult r = Small(box, {"--flash", "a.bin", "import", "in.json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Volatile variables live for one boot; an import and its export share it in a script.
  const std::string script = "import in.json\nexport a.json --format json --include-volatile\n";
  r = box.Run({"--area-size", TEST_AREA_SIZE, "--flash", "v.bin", "script", "-"}, script);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto a = box.Read("a.json");
  const std::map<std::string, std::string> exported = ExportedVariables(std::string(a.begin(), a.end()));
  const std::map<std::string, std::string> source = ExportedVariables(doc);
  for (const auto& [name, text] : source) {
    ASSERT_EQ(exported.count(name), 1u) << name;
    EXPECT_EQ(JsonOf(exported.at(name)).Dump(), JsonOf(text).Dump()) << name;
  }

  // json -> varstore -> json, and efivarfs -> varstore -> efivarfs.
  const std::string first = ExportJson(box, "a.bin", "first.json");
  r = Small(box, {"--flash", "b.bin", "import", "first.json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(first, ExportJson(box, "b.bin", "second.json"));

  r = Small(box, {"--flash", "a.bin", "export", "fs1", "--format", "efivarfs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Small(box, {"--flash", "c.bin", "import", "fs1"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Small(box, {"--flash", "c.bin", "export", "fs2", "--format", "efivarfs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FolderFiles(box, "fs1"), FolderFiles(box, "fs2"));
  EXPECT_EQ(box.Read("fs1/Plain-" + std::string(TEST_GUID)), (std::vector<std::uint8_t>{7, 0, 0, 0, 1, 2}));

  // An efivarfs export goes only into a new or empty folder.
  r = Small(box, {"--flash", "a.bin", "export", "fs1", "--format", "efivarfs"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
}

TEST(Export, AnEfivarfsExportWritesNothingWhenANameIsNoFileName) {
  ToolSandbox box;
  ASSERT_EQ(Small(box, {"set", TestVar("Dir/Name"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
  const ToolResult r = Small(box, {"export", "fs", "--format", "efivarfs"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Dir/Name-" + std::string(TEST_GUID) + ": it holds a '/'"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(box.Path("fs")));
}

// A file export replaces its file as the flash file is saved: through a link to the file it
// names, with that file's mode, never over a file named like a temporary one, never over a
// read-only file or something that is not a file, and without leaving anything behind; "-"
// is standard output.
TEST(Export, AFileExportReplacesOnlyItsOwnFile) {
  ToolSandbox box;
  ASSERT_EQ(Small(box, {"set", TestVar("Exported"), "--attrs", "NV,BS", "--data", "01"}).exitCode, 0);
  std::filesystem::create_directory(box.Path("out"));
  const std::vector<std::uint8_t> neighbour = {1, 2, 3};
  for (const char* format : {"json", "edk2"}) {
    SCOPED_TRACE(format);
    const std::string real = std::string("out/real.") + format;
    const std::string link = std::string("link.") + format;
    box.Write(real, neighbour);
    box.Write(real + ".tmp", neighbour);
    ASSERT_EQ(chmod(box.Path(real).c_str(), 0640), 0);
    std::filesystem::create_symlink(std::filesystem::path(real), box.Path(link));
    box.Write(link + ".tmp", neighbour);
    ToolResult r = Small(box, {"export", link, "--format", format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(box.Path(link)));
    EXPECT_NE(box.Read(real), neighbour);
    EXPECT_EQ(box.Read(real + ".tmp"), neighbour);
    EXPECT_EQ(box.Read(link + ".tmp"), neighbour);
    struct stat st {};
    ASSERT_EQ(stat(box.Path(real).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    r = Small(box, {"--flash", std::string("back.") + format + ".bin", "--json", "import", link});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(box.Path("out")))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"real.json", "real.json.tmp", "real.edk2", "real.edk2.tmp"}));

  // "-" is standard output for a file export, with nothing else on it, and no file named "-".
  const auto json = box.Read("out/real.json");
  ToolResult out = Small(box, {"export", "-", "--format", "json"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, std::string(json.begin(), json.end()));
  out = Small(box, {"export", "-", "--format", "edk2"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out.size(), box.Read("out/real.edk2").size());
  out = Small(box, {"export", "-", "--format", "efivarfs"});
  EXPECT_EQ(out.exitCode, 2);
  EXPECT_NE(out.err.find("cannot go to standard output"), std::string::npos) << out.err;
  EXPECT_FALSE(std::filesystem::exists(box.Path("-")));

  box.Write("locked.json", neighbour);
  ASSERT_EQ(chmod(box.Path("locked.json").c_str(), 0444), 0);
  ASSERT_EQ(mkfifo(box.Path("pipe.json").c_str(), 0644), 0);
  std::filesystem::create_directory(box.Path("folder.json"));
  const struct {
    const char* target;
    const char* says;
  } refusals[] = {
      {"locked.json", "cannot write locked.json: it is read-only (mode 0444)"},
      {"pipe.json", "cannot write pipe.json: not a regular file"},
      {"folder.json", "cannot write folder.json: Is a directory"},
      {"no/such/v.json", "cannot create no/such/v.json: its folder no/such: No such file"},
  };
  for (const auto& c : refusals) {
    const ToolResult r = Small(box, {"export", c.target, "--format", "json"});
    EXPECT_EQ(r.exitCode, 2) << c.target;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(box.Read("locked.json"), neighbour);
  struct stat st {};
  ASSERT_EQ(lstat(box.Path("pipe.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The defaults images belong to each board's firmware volume: they travel only with
// --include-defaults, on the way out and on the way in, where the firmware's defaults
// replacement decides; a round trip with the option on both sides is exact.
TEST(Import, DefaultsTravelOnlyWhenAskedAndThroughTheDefaultsReplacement) {
  ToolSandbox box;
  const std::string spec = R"({"std": [{"name": "Timeout", "data": "0900"}]})";
  box.Write("other.json", std::vector<std::uint8_t>(spec.begin(), spec.end()));
  ASSERT_EQ(box.Run({"mkdefaults", "--out", "other.bin", "other.json"}).exitCode, 0);
  const std::string stdDefaults = "StdDefaults-4599d26f-1a11-49b8-b91f-858745cff824";

  ToolResult r = Small(box, {"--flash", "a.bin", "export", "plain.json", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto plain = box.Read("plain.json");
  EXPECT_EQ(ExportedVariables(std::string(plain.begin(), plain.end())).count(stdDefaults), 0u);
  r = Small(box, {"--flash", "a.bin", "export", "full.json", "--format", "json", "--include-defaults"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto full = box.Read("full.json");
  EXPECT_EQ(ExportedVariables(std::string(full.begin(), full.end())).count(stdDefaults), 1u);

  struct Case {
    std::string what;
    std::vector<std::string> args;
    int exitCode;
    std::string said;  // in the refusal when the import fails, else in a note
  };
  const std::vector<Case> cases = {
      {"left out", {"import", "full.json"}, 0, "not imported: the store keeps the defaults of its own"},
      {"the same defaults", {"import", "full.json", "--include-defaults"}, 0, ""},
      {"another board's",
       {"--defaults", "other.bin", "import", "full.json", "--include-defaults"},
       1,
       "EFI_ACCESS_DENIED (the firmware replaces defaults only with an image of the variables they hold"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--flash", "b.bin", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Small(box, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.out << r.err;
    const Json report = JsonOf(r.out);
    if (c.exitCode != 0) {
      EXPECT_EQ(Refused(report)[stdDefaults].rfind(c.said, 0), 0u) << c.what << ": " << r.out;
    } else if (!c.said.empty()) {
      EXPECT_TRUE(Noted(report, stdDefaults + ": " + c.said)) << c.what << ": " << r.out;
    }
    std::remove(box.Path("b.bin").c_str());
  }
  r = Small(box, {"--flash", "b.bin", "import", "full.json", "--include-defaults"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Small(box, {"--flash", "b.bin", "export", "again.json", "--format", "json", "--include-defaults"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(box.Read("again.json"), full);
}

TEST(Import, APrivateAuthenticatedVariableGoesOnlyIntoAnEmptyStore) {
  ToolSandbox box;
  const std::string doc =
      std::string(R"({"version": 2, "variables": [{"guid": ")") + TEST_GUID +
      R"(", "name": "Signed", "attr": 39, "data": "aa", "time": "e907030a023527000000000000000000",)" +
      R"( "digest": "0202020202020202020202020202020202020202020202020202020202020202"}]})";
  box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
  ToolResult r = Small(box, {"set", TestVar("Already"), "--attrs", "NV,BS", "--data", "01"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto before = box.Read("nvram.bin");
  r = Small(box, {"--json", "import", "in.json"});
  EXPECT_EQ(r.exitCode, 1);
  const std::map<std::string, std::string> refused = Refused(JsonOf(r.out));
  ASSERT_EQ(refused.count(TestVar("Signed")), 1u) << r.out;
  EXPECT_NE(refused.at(TestVar("Signed")).find("empty store"), std::string::npos);
  EXPECT_EQ(box.Read("nvram.bin"), before);
}

// What the store already holds exactly as the source has it (the keys with their time
// stamps, private variables with their digests, variables created only once) needs nothing,
// so the same source imported twice refuses nothing and changes nothing.
TEST(Import, TheSameSourceImportedTwiceRefusesNothing) {
  ToolSandbox box;
  ToolResult r = box.Run({"--json", "import", OVMF_MS});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto once = box.Read("nvram.bin");
  r = box.Run({"--json", "import", OVMF_MS});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json report = JsonOf(r.out);
  EXPECT_TRUE(Refused(report).empty()) << r.out;
  for (const std::string& held :
       {std::string("PK-") + GLOBAL, std::string("certdb-d9bee56e-75dc-49d9-b4d7-b534210f637a")}) {
    EXPECT_TRUE(Noted(report, held + ": ")) << held << ": " << r.out;
  }
  box.Write("once.bin", once);
  EXPECT_EQ(ExportJson(box, "nvram.bin", "twice.json"), ExportJson(box, "once.bin", "once.json"));
}

// A private variable without a digest, or with one of zeros, is kept, and the note says which.
TEST(Import, AZeroOrMissingKeyDigestIsNotedAsWhatTheSourceHeld) {
  ToolSandbox box;
  const std::string doc =
      std::string(R"({"version": 2, "variables": [{"guid": ")") + TEST_GUID +
      R"(", "name": "Unsigned", "attr": 39, "data": "aa", "time": "e907030a023527000000000000000000"},)" +
      R"({"guid": ")" + TEST_GUID +
      R"(", "name": "Zeroed", "attr": 39, "data": "bb", "time": "e907030a023527000000000000000000",)" +
      R"( "digest": "0000000000000000000000000000000000000000000000000000000000000000"}]})";
  box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
  const ToolResult r = Small(box, {"--json", "import", "in.json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json report = JsonOf(r.out);
  std::set<std::string> notes;
  for (const Json& note : report["notes"].AsArray())
    notes.insert(note.AsString().substr(0, note.AsString().find(';')));
  EXPECT_EQ(notes, (std::set<std::string>{TestVar("Unsigned") + ": the source holds no key digest",
                                          TestVar("Zeroed") + ": the source's key digest is all zero"}))
      << r.out;
}

TEST(Import, ARefusedVariableKeepsTheRestUnsavedUnlessPartial) {
  ToolSandbox box;
  const std::string big(2 * 0x9000, 'a');
  const std::string doc = std::string(R"({"version": 2, "variables": [)") + R"({"guid": ")" + TEST_GUID +
                          R"(", "name": "Small", "attr": 7, "data": "01"},)" + R"({"guid": ")" + TEST_GUID +
                          R"(", "name": "Huge", "attr": 7, "data": ")" + big + R"("}]})";
  box.Write("in.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
  ASSERT_EQ(Small(box, {"list"}).exitCode, 0);
  const auto before = box.Read("nvram.bin");
  ToolResult r = Small(box, {"import", "in.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("imported 1 variable\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("refused Huge-" + std::string(TEST_GUID) + ": EFI_"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing saved"), std::string::npos) << r.out;
  EXPECT_EQ(box.Read("nvram.bin"), before);
  r = Small(box, {"import", "--partial", "in.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Small(box, {"get", TestVar("Small")}).exitCode, 0);
}

TEST(Import, BadInputIsRefusedWithItsPlaceAndChangesNothing) {
  ToolSandbox box;
  ASSERT_EQ(Small(box, {"list"}).exitCode, 0);
  const auto before = box.Read("nvram.bin");
  auto volume = *tool::FileBytesRead(OVMF_MS);
  volume[0x64 + 36] = 0xFF;  // the first variable's NameSize
  volume[0x64 + 39] = 0x7F;
  box.Write("bad.fd", volume);
  box.Write("bad.json", {'{', '\n', '"', 'x'});
  std::filesystem::create_directory(box.Path("badfs"));
  box.Write("badfs/NotAVariable", {7, 0, 0, 0});
  box.Write("plain.txt", {'h', 'i'});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"import", "bad.fd"}, "offset 0x88: NameSize"},
      {{"import", "bad.json"}, "line 2:"},
      {{"import", "badfs"}, "file NotAVariable: not named Name-GUID"},
      {{"import", "plain.txt"}, "give --format"},
      {{"import", "bad.fd", "--format", "json"}, "line 1:"},
      {{"import", "in.json", "--format", "ebbr"},
       "the ebbr format (the EBBR variable file) is not supported; the formats are json, efivarfs or edk2"},
      {{"export", "out.bin", "--format", "ebbr"}, "ebbr format (the EBBR variable file) is not supported"},
      {{"import", "in.json", "--format", "yaml"}, "unknown format yaml; the formats are json, efivarfs or edk2"},
  };
  for (const auto& [args, expected] : cases) {
    const ToolResult r = Small(box, args);
    EXPECT_EQ(r.exitCode, 2) << args[1];
    EXPECT_NE(r.err.find(expected), std::string::npos) << args[1] << ": " << r.err;
    EXPECT_EQ(box.Read("nvram.bin"), before) << args[1];
  }
  EXPECT_EQ(Small(box, {"export", "x.fd", "--format", "edk2", "--include-volatile"}).exitCode, 2);
  EXPECT_EQ(Small(box, {"export", "x.fd"}).exitCode, 2);
}

}  // namespace
}  // namespace cli
