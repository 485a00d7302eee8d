// Secure Boot through the tool as real clients drive it: keys made by openssl, lists and
// signed descriptors by efitools, the mode table, VendorKeys, the guarded and read-only
// variables, and `secureboot --json` of the published certificates compared field by field
// with what openssl and efitools' sig-list-to-certs read from the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"

namespace cli {
namespace {

using tool::Json;
using Bytes = std::vector<std::uint8_t>;

// Store size handed to the tool by Vs, ScriptThenStatus and ScriptLines alike, so that separate
// runs on one sandbox agree about the same nvram.bin.
constexpr const char* AREA = "0x20000";
const std::string DEPLOYMENT_MODE_NV = "DeploymentModeNv-97e8965f-c761-4f48-b6e4-9ffa9cb2a2d6";
const std::string VENDOR_KEYS_NV = "VendorKeysNv-550e42e1-b6fa-4e99-bbd9-1a901f001d7a";
const std::string SYSTEM_ACCESS = "SystemAccess-e770bb69-bcb4-4d04-9e97-23ff9456feac";
const std::string SECURE_BOOT_SETUP = "SecureBootSetup-7b59104a-c00d-4158-87ff-f04d6396a915";
const std::string SECURE_BOOT_ENABLE = "SecureBootEnable-f0a30bc7-af08-4556-99c4-001009c93a44";
const std::string DB = "db-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
const std::string DBX = "dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
constexpr const char* OWNER = "11111111-2222-3333-4444-555555555555";
const std::string CERTS = std::string(VARSTORE_TEST_DATA) + "/secureboot/certs/";
const std::string UPDATES = std::string(VARSTORE_TEST_DATA) + "/secureboot/updates/";

// ASSERT_EQ leaves only this function, so after a failed command the caller carries on; the first
// failure printed is the one to look at.
void MustRun(const ToolSandbox& box, const std::vector<std::string>& args) {
  const ToolResult r = box.RunProgram(args);
  ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.err;
}

// The size option goes in front because global options precede the command. Each call is a boot of
// its own, so volatile variables such as SystemAccess do not reach the next one.
ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), {"--area-size", AREA});
  return box.Run(args);
}

// One boot: the lines, then `secureboot`; the JSON of that last line.
Json ScriptThenStatus(const ToolSandbox& box, std::string lines, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"--area-size", AREA};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--json", "script", "-"});
  // The status command is glued on directly, so the caller's lines must end in a newline. It runs
  // in the same boot and therefore still sees volatile variables.
  const ToolResult run = box.Run(args, lines + "secureboot\n");
  const std::vector<Json> values = JsonLines(run.out);
  // A fatal assertion cannot be used in a function that returns a value, hence ADD_FAILURE and a
  // null Json.
  if (values.empty()) {
    ADD_FAILURE() << "no output: " << run.err;
    return Json();
  }
  return values.back();
}

// The JSON values of every line of a script run in one boot.
std::vector<Json> ScriptLines(const ToolSandbox& box, const std::string& lines,
                              std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"--area-size", AREA};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--json", "script", "-"});
  // The exit status is dropped on purpose: many callers expect refused writes, which make a script
  // exit with 1. Callers check the number of lines or that there are some, since an unusable line
  // yields none.
  return JsonLines(box.Run(args, lines).out);
}

// Keeps a variable that does not exist (nullopt) apart from one that holds 0; the cases below
// depend on that difference.
std::optional<std::uint64_t> ByteField(const Json& status, const std::string& key) {
  const Json& v = status[key];
  if (v.IsNull()) return std::nullopt;
  return v.AsUnsigned();
}

// The key material sits in one sandbox shared by the suite, while every test gets its own box_ and
// store. The shared files are only read after the suite is set up, so tests cannot disturb each
// other through them.
class SecureBootClients : public testing::Test {
 protected:
  // Made once: RSA keys are the slow part.
  static void SetUpTestSuite() {
    keys_ = new ToolSandbox;
    MustRun(*keys_, {"openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                     "-subj", "/CN=varstore test PK/O=varstore tests/", "-keyout", "PK.key", "-out", "PK.crt"});
    MustRun(*keys_, {"cert-to-efi-sig-list", "-g", OWNER, "PK.crt", "PK.esl"});
    // A signed descriptor with nothing behind it is how an authenticated variable is deleted.
    keys_->Write("empty.esl", {});
    // The times matter: an authenticated write must carry a later time than the stored value.
    // Enrolling uses 1 January, so the replacement and the deletion, both of 2 January, are
    // accepted on top of it.
    Sign(*keys_, "PK", "PK.esl", "2025-01-01 00:00:00", "PK.auth");
    Sign(*keys_, "PK", "PK.esl", "2025-01-02 00:00:00", "PKreplace.auth");
    Sign(*keys_, "PK", "empty.esl", "2025-01-02 00:00:00", "PKdelete.auth");
    MustRun(*keys_, {"cert-to-efi-sig-list", "-g", OWNER, "PK.crt", "db.esl"});
    // db is signed with the PK key, because these tests enrol no KEK.
    MustRun(*keys_, {"sign-efi-sig-list", "-t", "2025-01-03 00:00:00", "-k", "PK.key", "-c", "PK.crt", "db", "db.esl",
                     "db.auth"});
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  // The variable name is part of what gets signed, so a descriptor made for one variable cannot be
  // used for another. The key is PK's own, which makes the first PK self-signed.
  static void Sign(const ToolSandbox& box, const std::string& var, const std::string& payload,
                   const std::string& time, const std::string& out) {
    MustRun(box, {"sign-efi-sig-list", "-t", time, "-k", "PK.key", "-c", "PK.crt", var, payload, out});
  }

  void SetUp() override {
    // The tool is given bare file names, so the descriptors have to lie in the sandbox it runs in.
    for (const char* file : {"PK.auth", "PKreplace.auth", "PKdelete.auth", "db.auth"})
      box_.Write(file, keys_->Read(file));
  }

  // Stores PK in a boot of its own. The AT attribute marks the data as starting with a time-based
  // descriptor, which PK.auth does.
  void Enroll() {
    const ToolResult r = Vs(box_, {"set", "PK", "--attrs", "NV,BS,RT,AT", "--data-file", "PK.auth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // "DeploymentModeNv" created before the boot the case runs in, as the boot-time firmware
  // would have left it.
  void StoreMode(int mode) {
    // The leading "0" makes a one-byte value, 2 becoming "02", so the mode must be a single digit.
    const ToolResult r =
        Vs(box_, {"set", DEPLOYMENT_MODE_NV, "--attrs", "NV,BS,RT", "--data", "0" + std::to_string(mode)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  static ToolSandbox* keys_;
  ToolSandbox box_;
};

ToolSandbox* SecureBootClients::keys_ = nullptr;

// Each case builds a store with a chosen PK and mode, makes one PK write, and checks the mode
// twice: in the boot that wrote it and in the next one.
TEST_F(SecureBootClients, PkWritesMoveTheModeAsTheTableSays) {
  struct Case {
    const char* what;
    std::optional<int> mode;
    bool pk;
    const char* file;
    std::string modeAfter;
    std::optional<std::uint64_t> setupMode;
  };
  // The stored numbers are 0 User, 1 Setup, 2 Audit and 3 Deployed. SetupMode is expected only
  // where the mode changes: 1 when it ends in Setup, 0 otherwise. Replacing PK in User mode or
  // deleting it in Audit mode changes nothing, so the field stays null.
  const Case cases[] = {
      {"Setup, PK enrolled", 1, false, "PK.auth", "User", 0},
      {"User, PK deleted with a signed empty payload", 0, true, "PKdelete.auth", "Setup", 1},
      {"User, PK replaced", 0, true, "PKreplace.auth", "User", std::nullopt},
      {"Audit, PK enrolled", 2, false, "PK.auth", "Deployed", 0},
      {"Deployed, PK deleted", 3, true, "PKdelete.auth", "Setup", 1},
      {"Audit, PK deleted", 2, true, "PKdelete.auth", "Audit", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case needs an empty store; removing a file that is not there is no error, so the first
    // pass works too.
    std::filesystem::remove(box_.Path("nvram.bin"));
    // PK goes in before the mode is stored, because enrolling moves the mode itself. The other way
    // round, the last case would start as Deployed instead of Audit, as the fourth case shows.
    if (c.pk) Enroll();
    if (c.mode) StoreMode(*c.mode);
    const Json status =
        ScriptThenStatus(box_, std::string("set PK --attrs NV,BS,RT,AT --data-file ") + c.file + "\n");
    EXPECT_EQ(status["mode"].AsString(), c.modeAfter) << c.what;
    EXPECT_EQ(ByteField(status, "SetupMode"), c.setupMode) << c.what;
    // The first entry of "keys" is PK. It must be gone after a deletion even when the mode did not
    // move.
    EXPECT_EQ(status["keys"][0]["state"].AsString(), std::string(c.file) == "PKdelete.auth" ? "absent" : "present")
        << c.what;
    // The next boot starts in the mode written.
    const ToolResult again = Vs(box_, {"--json", "secureboot"});
    EXPECT_EQ(JsonOf(again.out)["mode"].AsString(), c.modeAfter) << c.what;
  }
}

// The first case meets both conditions and each of the others breaks exactly one, so a failure
// points to the condition that is no longer honoured.
TEST_F(SecureBootClients, VendorKeysGoToZeroOnlyForAPresentUserOutsideSetupMode) {
  struct Case {
    const char* what;
    int mode;
    std::string access;  // "SystemAccess" value
    bool cleared;
  };
  const Case cases[] = {
      {"User mode, user present in custom mode", 0, "00", true},
      {"Setup mode, user present", 1, "00", false},
      {"User mode, access not granted", 0, "01", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(box_.Path("nvram.bin"));
    Enroll();
    StoreMode(c.mode);
    // SystemAccess is written without NV and would be lost at a reboot, so it has to share a boot
    // with the db write it is meant to influence.
    const Json status = ScriptThenStatus(box_, "set " + SYSTEM_ACCESS + " --attrs BS --data " + c.access + "\nset " +
                                                   DB + " --attrs NV,BS,RT,AT --data-file db.auth\n");
    // Entry 2 is db. The signed write succeeds in all three cases; only its effect on the vendor
    // key variables differs.
    EXPECT_EQ(status["keys"][2]["state"].AsString(), "present") << c.what;
    EXPECT_EQ(status["custom_mode"].AsBool(), c.access == "00") << c.what;
    // Where nothing is cleared the variables are expected not to exist at all, rather than to hold
    // 1.
    EXPECT_EQ(ByteField(status, "VendorKeys"), c.cleared ? std::optional<std::uint64_t>(0) : std::nullopt) << c.what;
    EXPECT_EQ(ByteField(status, "VendorKeysNv"), c.cleared ? std::optional<std::uint64_t>(0) : std::nullopt)
        << c.what;
  }
}

TEST_F(SecureBootClients, SecureBootSetupIsGuardedByAccessTheEndOfBootAndTheCmosOverride) {
  // The guarded write, seven bytes, is put after each case's own lines, so its answer is always
  // the last one.
  const std::string setSetup = "set " + SECURE_BOOT_SETUP + " --attrs NV,BS,RT --data 00010100040404\n";
  struct Case {
    const char* what;
    std::string before;  // lines before the write
    std::vector<std::string> options;
    const char* status;
  };
  // The override is bit 0x04 of register 0x78. The last case sets every other bit of that register
  // (0xfb) and the right bit in the neighbouring register 0x77, and neither may open the variable.
  // SystemAccess counts only as a boot-services variable: the same value stored non-volatile
  // grants nothing.
  const Case cases[] = {
      {"no access", "", {}, "EFI_WRITE_PROTECTED"},
      {"SystemAccess 0, boot services only", "set " + SYSTEM_ACCESS + " --attrs BS --data 00\n", {}, "EFI_SUCCESS"},
      {"SystemAccess 1", "set " + SYSTEM_ACCESS + " --attrs BS --data 01\n", {}, "EFI_WRITE_PROTECTED"},
      {"SystemAccess 0 stored non-volatile",
       "set " + SYSTEM_ACCESS + " --attrs NV,BS --data 00\n",
       {},
       "EFI_WRITE_PROTECTED"},
      {"after the end of boot, access granted",
       "set " + SYSTEM_ACCESS + " --attrs BS --data 00\nend-of-boot\n",
       {},
       "EFI_WRITE_PROTECTED"},
      {"after the end of boot, CMOS override", "end-of-boot\n", {"--cmos", "0x78=0x04"}, "EFI_SUCCESS"},
      {"no access, CMOS override", "", {"--cmos", "0x78=0x04"}, "EFI_SUCCESS"},
      {"no access, other CMOS bits", "", {"--cmos", "0x78=0xfb", "--cmos", "0x77=0x04"}, "EFI_WRITE_PROTECTED"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(box_.Path("nvram.bin"));
    const std::vector<Json> lines = ScriptLines(box_, c.before + setSetup, c.options);
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back()["status"].AsString(), c.status) << c.what;
  }
}

TEST_F(SecureBootClients, SecureBootEnableWritesByteZeroOfSecureBootSetup) {
  // All five lines share one boot, since the access granted by the first is volatile.
  const std::vector<Json> lines = ScriptLines(
      box_, "set " + SYSTEM_ACCESS + " --attrs BS --data 00\nset " + SECURE_BOOT_SETUP +
                " --attrs NV,BS --data 00010203040506\nset " + SECURE_BOOT_ENABLE + " --attrs NV,BS --data 03\n" +
                "get " + SECURE_BOOT_SETUP + "\nget " + SECURE_BOOT_ENABLE + "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2]["status"].AsString(), "EFI_SUCCESS");
  // The 03 written arrives as 01, so the byte is not simply copied, and bytes 1 to 6 keep their
  // values.
  EXPECT_EQ(lines[3]["data"].AsString(), "01010203040506");
  // 3 is NV (1) plus BS (2), the attributes SecureBootSetup was created with.
  EXPECT_EQ(lines[3]["attributes"].AsUnsigned(), 3u);
  // Never stored; a read that first asks for the size is an ordinary lookup.
  EXPECT_EQ(lines[4]["status"].AsString(), "EFI_NOT_FOUND");
}

TEST_F(SecureBootClients, ReadOnlyVariablesAreCreatedOnceAndRefusedAfterwardsAndAfterTheEndOfBoot) {
  // The fourth line uses the same name under the test GUID and succeeds twice over what AuditMode
  // itself is refused, which shows that protection goes by name and GUID together.
  const std::vector<Json> lines = ScriptLines(
      box_,
      "set AuditMode --attrs BS,RT --data 00\nset AuditMode --attrs BS,RT --data 01\n"
      "delete AuditMode\nset " +
          TestVar("AuditMode") +
          " --attrs BS,RT --data 01\n"
          "set " +
          VENDOR_KEYS_NV + " --attrs NV,BS --data 01\nset " + VENDOR_KEYS_NV + " --attrs NV,BS --data 00\n");
  ASSERT_EQ(lines.size(), 6u);
  const char* expected[] = {"EFI_SUCCESS", "EFI_WRITE_PROTECTED", "EFI_WRITE_PROTECTED",
                            "EFI_SUCCESS", "EFI_SUCCESS",         "EFI_WRITE_PROTECTED"};
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i]["status"].AsString(), expected[i]) << "line " << i;
  // Nothing in this test has written DeploymentModeNv, so this refusal comes from the runtime
  // phase and not from an earlier creation.
  const ToolResult late =
      Vs(box_, {"--phase", "runtime", "set", DEPLOYMENT_MODE_NV, "--attrs", "NV,BS,RT", "--data", "02"});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_NE(late.err.find("EFI_WRITE_PROTECTED"), std::string::npos) << late.err;
}

TEST(CmosOption, ARegisterAndAByteAreRequired) {
  ToolSandbox box;
  // Covers a register that is too high, a missing value, a value that does not fit a byte, a
  // missing register, an empty value and a register that is no number. Each must end as a usage
  // error that names the option.
  for (const char* bad : {"0x80=1", "0x78", "0x78=0x100", "=4", "0x78=", "x=1"}) {
    const ToolResult r = box.Run({"--cmos", bad, "list"});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("--cmos"), std::string::npos) << bad << ": " << r.err;
  }
  // The last value given for a register counts.
  const std::vector<Json> lines = [&] {
    // After end-of-boot only the CMOS override lets this write through, so success proves that 4
    // replaced the earlier 0.
    std::vector<std::string> args = {"--cmos", "0x78=0", "--cmos", "0x78=4", "--json", "script", "-"};
    return JsonLines(box.Run(args, "end-of-boot\nset " + SECURE_BOOT_SETUP + " --attrs NV,BS,RT --data 00\n").out);
  }();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["status"].AsString(), "EFI_SUCCESS");
}

// A store holding the published certificates, read back through the driver and compared
// with openssl and sig-list-to-certs on the same bytes.
class PublishedCertificates : public testing::Test {
 protected:
  // Builds one signature list per certificate and joins them, which is valid because a variable
  // may hold several lists back to back. The certificates are converted first, as
  // cert-to-efi-sig-list reads PEM and the published files are DER.
  void Esl(const std::vector<std::string>& ders, const std::string& out, const std::string& owner) {
    Bytes all;
    for (std::size_t i = 0; i < ders.size(); ++i) {
      const std::string pem = out + std::to_string(i) + ".pem";
      MustRun(box_, {"openssl", "x509", "-inform", "der", "-in", CERTS + ders[i], "-out", pem});
      MustRun(box_, {"cert-to-efi-sig-list", "-g", owner, pem, pem + ".esl"});
      const Bytes one = box_.Read(pem + ".esl");
      all.insert(all.end(), one.begin(), one.end());
    }
    box_.Write(out, all);
  }
  // Unsigned in effect: no PK is enrolled while these are written.
  void Write(const std::string& var, const std::string& name, const std::string& esl) {
    // The signer takes the bare name while the tool may need name and GUID, hence two parameters.
    // any.key and any.crt must already exist in the sandbox.
    MustRun(box_, {"sign-efi-sig-list", "-t", "2025-01-01 00:00:00", "-k", "any.key", "-c", "any.crt", name, esl,
                   esl + ".auth"});
    const ToolResult r = Vs(box_, {"set", var, "--attrs", "NV,BS,RT,AT", "--data-file", esl + ".auth"});
    ASSERT_EQ(r.exitCode, 0) << var << ": " << r.err;
  }

  ToolSandbox box_;
};

// What openssl reads from one certificate; a subject without a common name or organisation leaves
// that field empty.
struct OpensslView {
  std::string cn, o, sha256;
};

OpensslView Openssl(const ToolSandbox& box, const std::string& der) {
  // The multiline form puts each subject attribute on its own line, so names containing commas or
  // slashes need no parsing.
  const ToolResult r = box.RunProgram({"openssl", "x509", "-inform", "der", "-in", der, "-noout", "-subject",
                                       "-nameopt", "multiline,utf8", "-fingerprint", "-sha256"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  OpensslView view;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Takes all that follows the first "= ", so it may be called only on a line that contains it.
    const auto value = [&] { return line.substr(line.find("= ") + 2); };
    if (line.find("commonName") != std::string::npos) view.cn = value();
    if (line.find("organizationName") != std::string::npos) view.o = value();
    if (line.rfind("sha256 Fingerprint=", 0) == 0) {
      for (char ch : line.substr(line.find('=') + 1)) {
        // Turns "AB:CD" into "abcd", the form the tool prints. The cast is needed because tolower
        // is undefined for negative char values.
        if (ch != ':') view.sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
    }
  }
  return view;
}

// Lower-case hex, high digit first, to match the tool's "hash" field: 0xa7 gives "a7".
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST_F(PublishedCertificates, SecureBootJsonAgreesWithOpensslAndSigListToCerts) {
  MustRun(box_, {"openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
                 "-subj", "/CN=any/", "-keyout", "any.key", "-out", "any.crt"});
  const std::string publishedOwner = "77fa9abd-0359-4d32-bd60-28f4e78f784b";
  Esl({"MicWinProPCA2011_2011-10-19.der", "MicCorUEFCA2011_2011-06-27.der", "WindowsUEFICA2023.der",
       "MicrosoftUEFICA2023.der", "MicrosoftOptionROMUEFICA2023.der"},
      "db.esl", publishedOwner);
  Esl({"MicCorKEKCA2011_2011-06-24.der", "MicCorKEK2kCA2023.der"}, "KEK.esl", publishedOwner);
  Esl({"WindowsOEMDevicesPK.der"}, "PK.esl", "55555555-4444-3333-2222-111111111111");
  // dbx: the payload of the published 2024 update, an X.509 list and a SHA-256 list.
  const Bytes update = box_.Read(UPDATES + "DBXUpdate2024.bin");
  // The update starts with a 16-byte time, followed by a certificate whose first four bytes are
  // its length, little-endian and counting itself. With 20 0d 00 00 that is 3360, so the lists
  // begin at 16 + 3360 = 3376. The top byte is widened first so that the shift cannot overflow an
  // int.
  const std::size_t descriptor =
      16 + (update[16] | update[17] << 8 | update[18] << 16 | std::size_t{update[19]} << 24);
  // Only the bare lists are kept, because Write puts a new descriptor in front of them.
  box_.Write("dbx.esl", Bytes(update.begin() + static_cast<std::ptrdiff_t>(descriptor), update.end()));
  Write(DBX, "dbx", "dbx.esl");
  Write(DB, "db", "db.esl");
  Write("KEK", "KEK", "KEK.esl");
  // PK has to come last: once it is enrolled, signatures are checked and the throwaway key would
  // be refused.
  Write("PK", "PK", "PK.esl");

  const ToolResult r = Vs(box_, {"--json", "secureboot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json status = JsonOf(r.out);
  EXPECT_EQ(status["mode"].AsString(), "User");
  EXPECT_EQ(status["keys"][4]["state"].AsString(), "absent") << "dbt";
  EXPECT_EQ(status["keys"][5]["state"].AsString(), "absent") << "dbr";

  std::size_t certificates = 0;
  std::size_t hashes = 0;
  // The first four databases are the ones written above; dbt and dbr were just found absent.
  for (std::size_t k = 0; k < 4; ++k) {
    const Json& database = status["keys"][k];
    const std::string name = database["variable"].AsString();
    ASSERT_EQ(database["state"].AsString(), "present") << name;
    const std::string var = name + "-" + database["guid"].AsString();
    // The raw value is read through the driver into a file, so efitools splits the same bytes that
    // the JSON describes.
    ASSERT_EQ(Vs(box_, {"get", var, "--out", name + ".value"}).exitCode, 0) << name;
    const ToolResult split = box_.RunProgram({"sig-list-to-certs", name + ".value", name + "-entry"});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    // "file NAME-entry-N.der: Guid OWNER", one line per entry in order.
    std::vector<std::pair<std::string, std::string>> files;
    // Both streams are searched, so it does not matter on which one the listing is printed.
    std::istringstream lines(split.out + split.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("file ", 0) != 0) continue;
      const std::size_t colon = line.find(": Guid ");
      // 5 is the length of "file " and 7 that of ": Guid ", which leaves the file name and the
      // owner.
      files.emplace_back(line.substr(5, colon - 5), line.substr(colon + 7));
    }
    // Counts across all lists of a database, because the split files are listed in one run over
    // the whole variable.
    std::size_t index = 0;
    for (const Json& list : database["lists"].AsArray()) {
      for (const Json& entry : list["entries"].AsArray()) {
        // Stops before reading past the end when the tool shows more entries than efitools found;
        // the check after the loops catches the opposite.
        ASSERT_LT(index, files.size()) << name;
        const auto& [file, owner] = files[index++];
        EXPECT_EQ(entry["owner"].AsString(), owner) << name << " " << file;
        if (list["type"].AsString() == "x509") {
          ASSERT_NE(file.find(".der"), std::string::npos) << file;
          const OpensslView expected = Openssl(box_, box_.Path(file).string());
          EXPECT_EQ(entry["subject_cn"].AsString(), expected.cn) << file;
          EXPECT_EQ(entry["subject_o"].AsString(), expected.o) << file;
          EXPECT_EQ(entry["sha256"].AsString(), expected.sha256) << file;
          ++certificates;
        } else {
          EXPECT_EQ(list["type"].AsString(), "sha256") << name;
          EXPECT_EQ(entry["hash"].AsString(), Hex(box_.Read(file))) << file;
          ++hashes;
        }
      }
    }
    EXPECT_EQ(index, files.size()) << name << ": every entry efitools finds is shown";
  }
  // Five certificates in db, two in KEK, one in PK and one in dbx; the three hashes are all from
  // dbx. Fixed totals keep the loops from passing on empty lists.
  EXPECT_EQ(certificates, 9u);
  EXPECT_EQ(hashes, 3u);
}

}  // namespace
}  // namespace cli
