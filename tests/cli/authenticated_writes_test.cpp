// Authenticated writes through the tool as real clients make them: keys and certificates made
// by openssl, signature lists and signed descriptors made by efitools' cert-to-efi-sig-list
// and sign-efi-sig-list, and the published Secure Boot updates of tests/data/secureboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "tests/cli/cli_json.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/power_cut_workers.h"
#include "tests/support/signature_list_builder.h"

namespace cli {
namespace {

using fixture::Bytes;
using tool::Json;

const std::string DB = "db-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
const std::string DBX = "dbx-d719b2cb-3d3a-4596-a3bc-dad00e67656f";
const std::string AUTH_ATTRS = "NV,BS,RT,AT";
constexpr const char* AREA = "0x10000";
// Room for the published dbx, whose appends rewrite its whole value each time.
constexpr const char* LARGE_AREA = "0x40000";
// The signature owner efitools records in the lists the tests make.
constexpr const char* OWNER = "11111111-2222-3333-4444-555555555555";

void MustRun(const ToolSandbox& box, const std::vector<std::string>& args) {
  const ToolResult r = box.RunProgram(args);
  ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.err;
}

// An RSA-2048 key and self-signed certificate KEY.key / KEY.crt, and KEY.esl, its X.509 list.
void MakeKey(const ToolSandbox& box, const std::string& key) {
  MustRun(box, {"openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                "-subj", "/CN=varstore test " + key + "/", "-keyout", key + ".key", "-out", key + ".crt"});
  MustRun(box, {"cert-to-efi-sig-list", "-g", OWNER, key + ".crt", key + ".esl"});
}

// sign-efi-sig-list's descriptor and payload for VAR (its name without GUID; the GUID of a
// variable outside the global and database spaces is given), signed at `time`.
void Sign(const ToolSandbox& box, const std::string& signer, const std::string& var, const std::string& payload,
          const std::string& time, const std::string& out, bool append = false, const std::string& guid = "") {
  std::vector<std::string> args = {"sign-efi-sig-list", "-t", time, "-k", signer + ".key", "-c", signer + ".crt"};
  if (append) args.push_back("-a");
  if (!guid.empty()) args.insert(args.end(), {"-g", guid});
  args.insert(args.end(), {var, payload, out});
  MustRun(box, args);
}

ToolResult Vs(const ToolSandbox& box, std::vector<std::string> args, const std::string& area = AREA) {
  args.insert(args.begin(), {"--area-size", area});
  return box.Run(args);
}

ToolResult SetAuth(const ToolSandbox& box, const std::string& var, const std::string& file, bool append = false) {
  return Vs(box, {append ? "append" : "set", var, "--attrs", AUTH_ATTRS, "--data-file", file});
}

Bytes Value(const ToolSandbox& box, const std::string& var, const std::string& area = AREA, bool backup = false) {
  std::vector<std::string> args = {"--json", "get", var};
  if (backup) args.insert(args.begin(), "--backup");
  const ToolResult r = Vs(box, args, area);
  if (r.exitCode != 0) return {};
  const std::string hex = JsonOf(r.out)["data"].AsString();
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool Holds(const Bytes& haystack, const Bytes& needle) {
  return !needle.empty() &&
         std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void ExpectRefused(const ToolSandbox& box, const ToolResult& r, const Bytes& before, const std::string& what) {
  EXPECT_EQ(r.exitCode, 1) << what;
  EXPECT_NE(r.err.find("EFI_SECURITY_VIOLATION"), std::string::npos) << what << ": " << r.err;
  EXPECT_EQ(box.Read("nvram.bin"), before) << what << " changed the flash file";
}

// One set of keys for the whole suite: making RSA keys is the slow part.
class EfitoolsClients : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ToolSandbox;
    for (const char* key : {"PK", "KEK", "db", "other", "stranger"}) MakeKey(*keys_, key);
    Sign(*keys_, "PK", "PK", "PK.esl", "2025-01-01 00:00:00", "PK.auth");
    Sign(*keys_, "PK", "KEK", "KEK.esl", "2025-01-01 00:00:01", "KEK.auth");
    Sign(*keys_, "KEK", "db", "db.esl", "2025-01-01 00:00:02", "db.auth");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  void Copy(const std::string& name) const { box_.Write(name, keys_->Read(name)); }

  // PK, KEK and db enrolled in Setup mode, each accepted.
  void Enroll() {
    for (const char* file : {"PK.auth", "KEK.auth", "db.auth", "other.esl", "stranger.esl", "db.esl"}) Copy(file);
    for (const char* key : {"KEK", "other", "stranger", "db"}) {
      Copy(std::string(key) + ".key");
      Copy(std::string(key) + ".crt");
    }
    for (const auto& [var, file] :
         {std::pair<std::string, std::string>{"PK", "PK.auth"}, {"KEK", "KEK.auth"}, {DB, "db.auth"}}) {
      const ToolResult r = SetAuth(box_, var, file);
      ASSERT_EQ(r.exitCode, 0) << var << ": " << r.err;
    }
    ASSERT_EQ(Value(box_, DB), keys_->Read("db.esl"));
  }

  static ToolSandbox* keys_;
  ToolSandbox box_;
};

ToolSandbox* EfitoolsClients::keys_ = nullptr;

TEST_F(EfitoolsClients, EnrolledKeysGovernTheAppendsToDb) {
  Enroll();
  Sign(box_, "KEK", "db", "other.esl", "2025-01-03 00:00:00", "append.auth", true);
  Sign(box_, "stranger", "db", "other.esl", "2025-01-03 00:00:00", "unknown.auth", true);
  Sign(box_, "KEK", "db", "other.esl", "2024-12-31 00:00:00", "older.auth");

  const Bytes before = box_.Read("nvram.bin");
  ExpectRefused(box_, SetAuth(box_, DB, "unknown.auth", true), before, "an append signed by an unknown key");
  ExpectRefused(box_, Vs(box_, {"set", DB, "--attrs", AUTH_ATTRS + ",AP", "--data-file", "unknown.auth"}), before,
                "the same append through set with AP");
  ExpectRefused(box_, SetAuth(box_, DB, "older.auth"), before, "an older time stamp without append");

  const ToolResult r = SetAuth(box_, DB, "append.auth", true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes expected = [&] {
    Bytes v = keys_->Read("db.esl");
    const Bytes other = box_.Read("other.esl");
    v.insert(v.end(), other.begin(), other.end());
    return v;
  }();
  EXPECT_EQ(Value(box_, DB), expected);

  // The same append again holds nothing new and moves no time stamp: success, nothing written.
  const Bytes appended = box_.Read("nvram.bin");
  const ToolResult again = SetAuth(box_, DB, "append.auth", true);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(box_.Read("nvram.bin"), appended);
}

// Whatever byte of descriptor, signature or payload changes, the signature no longer holds.
TEST_F(EfitoolsClients, AnyChangedByteIsRefused) {
  Enroll();
  Sign(box_, "KEK", "db", "other.esl", "2025-01-03 00:00:00", "append.auth", true);
  const Bytes signedAppend = box_.Read("append.auth");
  const std::size_t payload = signedAppend.size() - box_.Read("other.esl").size();
  struct Case {
    const char* what;
    std::size_t offset;
  };
  // Only wRevision (offset 20) goes unchecked and unsigned.
  const Case cases[] = {
      {"the time stamp's second", 6},
      {"the time stamp's year", 0},
      {"dwLength", 16},
      {"wCertificateType", 22},
      {"CertType", 30},
      {"the SignedData's first byte", 40},
      {"a byte inside the signer certificate", payload / 2},
      {"the signature's last byte", payload - 1},
      {"the payload's first byte", payload},
      {"the payload's last byte", signedAppend.size() - 1},
  };
  const Bytes before = box_.Read("nvram.bin");
  for (const Case& c : cases) {
    Bytes changed = signedAppend;
    changed[c.offset] ^= 0x01;
    box_.Write("changed.auth", changed);
    ExpectRefused(box_, SetAuth(box_, DB, "changed.auth", true), before, c.what);
  }
}

TEST_F(EfitoolsClients, ASignedEmptyPayloadDeletesDb) {
  Enroll();
  box_.Write("empty.esl", {});
  Sign(box_, "KEK", "db", "empty.esl", "2025-02-01 00:00:00", "delete.auth");
  const Bytes before = box_.Read("nvram.bin");
  ExpectRefused(box_, Vs(box_, {"delete", DB}), before, "a delete without a descriptor");
  const ToolResult r = SetAuth(box_, DB, "delete.auth");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Vs(box_, {"get", DB}).exitCode, 1);
}

// A private authenticated variable is governed by whoever signed its first write.
TEST_F(EfitoolsClients, APrivateVariableKeepsItsFirstSigner) {
  Enroll();
  const std::string var = TestVar("Private");
  box_.Write("one.bin", {1, 2, 3});
  box_.Write("two.bin", {4, 5, 6, 7});
  Sign(box_, "other", "Private", "one.bin", "2025-03-01 00:00:00", "first.auth", false, TEST_GUID);
  Sign(box_, "stranger", "Private", "two.bin", "2025-03-02 00:00:00", "takeover.auth", false, TEST_GUID);
  Sign(box_, "other", "Private", "two.bin", "2025-03-02 00:00:00", "second.auth", false, TEST_GUID);

  ASSERT_EQ(SetAuth(box_, var, "first.auth").exitCode, 0);
  const Bytes before = box_.Read("nvram.bin");
  ExpectRefused(box_, SetAuth(box_, var, "takeover.auth"), before, "a write by another signer");
  EXPECT_EQ(Value(box_, var), (Bytes{1, 2, 3}));
  const ToolResult r = SetAuth(box_, var, "second.auth");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Value(box_, var), (Bytes{4, 5, 6, 7}));
}

TEST_F(EfitoolsClients, WithoutTheSignatureServiceAuthenticatedWritesAreUnsupported) {
  Copy("PK.auth");
  const ToolResult r =
      Vs(box_, {"--no-signature-service", "set", "PK", "--attrs", AUTH_ATTRS, "--data-file", "PK.auth"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varstore: EFI_UNSUPPORTED: the firmware takes no authenticated writes\n");
  EXPECT_EQ(Vs(box_, {"get", "PK"}).exitCode, 1);
  EXPECT_EQ(SetAuth(box_, "PK", "PK.auth").exitCode, 0) << "the next boot has the service";
}

// A cut between any two flash calls of a signed db append leaves the old db or the new one,
// and the next boot verifies the next append against whichever it holds.
TEST_F(EfitoolsClients, APowerCutDuringAnAppendLeavesTheOldOrTheNewDb) {
  ASSERT_EQ(Vs(box_, {"--backup", "info"}).exitCode, 0);
  const auto backup = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--backup");
    return Vs(box_, args);
  };
  Copy("PK.auth");
  Copy("KEK.auth");
  Copy("db.auth");
  Copy("other.esl");
  Copy("stranger.esl");
  Copy("KEK.key");
  Copy("KEK.crt");
  for (const auto& [var, file] :
       {std::pair<std::string, std::string>{"PK", "PK.auth"}, {"KEK", "KEK.auth"}, {DB, "db.auth"}}) {
    ASSERT_EQ(backup({"set", var, "--attrs", AUTH_ATTRS, "--data-file", file}).exitCode, 0) << var;
  }
  Sign(box_, "KEK", "db", "other.esl", "2025-01-03 00:00:00", "append.auth", true);
  Sign(box_, "KEK", "db", "stranger.esl", "2025-01-04 00:00:00", "next.auth", true);
  const Bytes oldDb = keys_->Read("db.esl");
  Bytes newDb = oldDb;
  const Bytes other = box_.Read("other.esl");
  const Bytes stranger = box_.Read("stranger.esl");
  newDb.insert(newDb.end(), other.begin(), other.end());

  // Dead values fill the area until the append no longer fits behind them, so the append
  // compacts the store and commits it through the backup area. They are small, so the room
  // they leave is less than the append needs.
  const auto filler = [](int n) {
    return "set " + TestVar("Filler") + " --attrs NV,BS,RT --data " + std::string(1998, '0') +
           (n % 2 == 0 ? "01" : "02");
  };
  std::string fill;
  for (int n = 0; n < 40; ++n) fill += filler(n) + "\n";
  ASSERT_EQ(box_.Run({"--area-size", AREA, "--backup", "script", "-"}, fill).exitCode, 0);
  Bytes base;
  std::uint64_t calls = 0;
  for (int n = 40; n < 100 && calls == 0; ++n) {
    ASSERT_EQ(box_.Run({"--area-size", AREA, "--backup", "script", "-"}, filler(n) + "\n").exitCode, 0);
    base = box_.Read("nvram.bin");
    const ToolResult clean = backup({"--stats", "append", DB, "--attrs", AUTH_ATTRS, "--data-file", "append.auth"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const Json stats = LastJsonLine(clean.err);
    if (stats["bytes_programmed"].AsUnsigned() > 0x2000)
      calls = stats["writes"].AsUnsigned() + stats["erases"].AsUnsigned();
    box_.Write("nvram.bin", base);
  }
  ASSERT_GT(calls, 0u) << "the append never had to compact the store";

  const std::vector<std::string> files = {"append.auth", "next.auth"};
  // The cut after the last change as well: the append is then complete, and the next boot
  // must verify the next one against the new db.
  const std::vector<std::string> findings = fixture::EveryPowerCut(calls + 1, [&]() -> fixture::PowerCutRun {
    auto box = std::make_shared<ToolSandbox>();
    for (const std::string& f : files) box->Write(f, box_.Read(f));
    return [&, box](std::uint64_t after) -> std::vector<std::string> {
      const std::string where = "cut after " + std::to_string(after) + ": ";
      const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--backup");
        return Vs(*box, args);
      };
      box->Write("nvram.bin", base);
      const ToolResult cut = run({"--power-cut-after", std::to_string(after), "append", DB, "--attrs", AUTH_ATTRS,
                                  "--data-file", "append.auth"});
      if (cut.exitCode != 3 && !(after == calls && cut.exitCode == 0)) {
        return {where + "the cut run exited " + std::to_string(cut.exitCode)};
      }
      const Bytes held = Value(*box, DB, AREA, true);
      if (held != oldDb && held != newDb) return {where + "db holds " + std::to_string(held.size()) + " bytes"};
      const ToolResult next = run({"append", DB, "--attrs", AUTH_ATTRS, "--data-file", "next.auth"});
      if (next.exitCode != 0) return {where + "the next append answers " + next.err};
      Bytes expected = held;
      expected.insert(expected.end(), stranger.begin(), stranger.end());
      if (Value(*box, DB, AREA, true) != expected) return {where + "the next append did not land on what it held"};
      return {std::string(held == oldDb ? "old" : "new")};
    };
  });
  // Cuts inside the append leave the old db, the cut after it the new one: both are met.
  std::vector<std::string> broken;
  for (const std::string& f : findings) {
    if (f != "old" && f != "new") broken.push_back(f);
  }
  EXPECT_EQ(broken, std::vector<std::string>{});
  EXPECT_NE(std::count(findings.begin(), findings.end(), "old"), 0);
  EXPECT_NE(std::count(findings.begin(), findings.end(), "new"), 0);
}

// The published updates, as machines in the field receive them.
class PublishedUpdates : public testing::Test {
 protected:
  static std::string Data(const std::string& path) { return (fixture::SecureBootData() / path).string(); }

  void SetUp() override {
    for (const char* key : {"PK", "KEK"}) MakeKey(box_, key);
  }

  // An X.509 list of a published DER certificate.
  void ListOf(const std::string& der, const std::string& esl) {
    MustRun(box_, {"openssl", "x509", "-inform", "DER", "-in", Data("certs/" + der), "-out", esl + ".pem"});
    MustRun(box_, {"cert-to-efi-sig-list", "-g", OWNER, esl + ".pem", esl});
  }

  Bytes Cat(const std::vector<std::string>& files) {
    Bytes out;
    for (const std::string& f : files) {
      const Bytes b = box_.Read(f);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  ToolSandbox box_;
};

// A SHA-256 list of one hash, as the first dbx a machine holds.
Bytes OneHashList() { return fixture::SignatureList(EFI_CERT_SHA256_GUID, std::vector<Bytes>{Bytes(32, 0xA5)}); }

TEST_F(PublishedUpdates, EveryDbAndDbxUpdateAppliesUnderKekCa2011AndKeepsTheNewerTimeStamp) {
  ListOf("MicCorKEKCA2011_2011-06-24.der", "kekca.esl");
  box_.Write("kek.esl", Cat({"KEK.esl", "kekca.esl"}));
  box_.Write("dbx.esl", OneHashList());
  Sign(box_, "PK", "PK", "PK.esl", "2025-01-01 00:00:00", "PK.auth");
  Sign(box_, "PK", "KEK", "kek.esl", "2025-01-01 00:00:01", "KEK.auth");
  Sign(box_, "KEK", "db", "KEK.esl", "2025-01-01 00:00:02", "db.auth");
  Sign(box_, "KEK", "dbx", "dbx.esl", "2025-01-01 00:00:02", "dbx.auth");
  for (const auto& [var, file] : {std::pair<std::string, std::string>{"PK", "PK.auth"},
                                  {"KEK", "KEK.auth"},
                                  {DB, "db.auth"},
                                  {DBX, "dbx.auth"}}) {
    ASSERT_EQ(Vs(box_, {"set", var, "--attrs", AUTH_ATTRS, "--data-file", file}, LARGE_AREA).exitCode, 0) << var;
  }
  const auto apply = [&](const std::string& var, const std::string& update) {
    return Vs(box_, {"append", var, "--attrs", AUTH_ATTRS, "--data-file", Data("updates/" + update)}, LARGE_AREA);
  };
  const std::pair<std::string, std::string> updates[] = {
      {DB, "DBUpdate2024.bin"},     {DB, "DBUpdate3P2023.bin"}, {DB, "DBUpdateOROM2023.bin"},
      {DBX, "DBXUpdate_amd64.bin"}, {DBX, "DBXUpdate2024.bin"}, {DBX, "DBXUpdateSVN.bin"},
  };
  for (const auto& [var, update] : updates) {
    const ToolResult r = apply(var, update);
    ASSERT_EQ(r.exitCode, 0) << update << ": " << r.err;
  }
  const Bytes db = Value(box_, DB, LARGE_AREA);
  const Bytes dbx = Value(box_, DBX, LARGE_AREA);
  for (const auto& [var, update] : updates) {
    const Bytes lists = fixture::UpdatePayload(fixture::ReadFile(fixture::SecureBootData() / "updates" / update));
    // An update's lists may have lost entries its predecessors held already, so each of its
    // certificates or hashes is looked for on its own: the tail of every list holds one.
    EXPECT_TRUE(Holds(var == DB ? db : dbx, Bytes(lists.end() - 32, lists.end()))) << update;
  }
  // Applying one again adds nothing and succeeds without writing.
  for (const auto& [var, update] : updates) {
    const Bytes before = box_.Read("nvram.bin");
    const ToolResult r = apply(var, update);
    EXPECT_EQ(r.exitCode, 0) << update << ": " << r.err;
    EXPECT_EQ(box_.Read("nvram.bin"), before) << update << " applied twice";
  }
  // The 2010 stamps moved nothing back: a write older than the enrolled stamp is still refused.
  Sign(box_, "KEK", "db", "KEK.esl", "2025-01-01 00:00:01", "stale.auth");
  Sign(box_, "KEK", "db", "KEK.esl", "2025-01-01 00:00:03", "fresh.auth");
  const Bytes before = box_.Read("nvram.bin");
  ExpectRefused(box_, Vs(box_, {"set", DB, "--attrs", AUTH_ATTRS, "--data-file", "stale.auth"}, LARGE_AREA), before,
                "a write older than the enrolled db");
  EXPECT_EQ(Vs(box_, {"set", DB, "--attrs", AUTH_ATTRS, "--data-file", "fresh.auth"}, LARGE_AREA).exitCode, 0);
}

TEST_F(PublishedUpdates, TheOemPkAddsKek2kCa2023ToKek) {
  ListOf("WindowsOEMDevicesPK.der", "oempk.esl");
  Sign(box_, "PK", "KEK", "KEK.esl", "2025-01-01 00:00:00", "KEK.auth");
  Sign(box_, "PK", "PK", "oempk.esl", "2025-01-01 00:00:01", "PK.auth");
  // In Setup mode KEK is taken unsigned by PK; enrolling PK then ends Setup mode.
  ASSERT_EQ(SetAuth(box_, "KEK", "KEK.auth").exitCode, 0);
  ASSERT_EQ(SetAuth(box_, "PK", "PK.auth").exitCode, 0);
  const ToolResult r = Vs(box_, {"append", "KEK", "--attrs", AUTH_ATTRS, "--data-file",
                                 Data("updates/KEKUpdate_WindowsOEMDevicesPK.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes kek = Value(box_, "KEK");
  EXPECT_TRUE(Holds(kek, box_.Read("KEK.esl")));
  EXPECT_TRUE(Holds(kek, fixture::ReadFile(fixture::SecureBootData() / "certs" / "MicCorKEK2kCA2023.der")));
  // The test PK that signed KEK in Setup mode no longer governs it.
  Sign(box_, "PK", "KEK", "KEK.esl", "2025-02-01 00:00:00", "replace.auth");
  const Bytes before = box_.Read("nvram.bin");
  ExpectRefused(box_, SetAuth(box_, "KEK", "replace.auth"), before, "KEK signed by a PK no longer enrolled");
}

}  // namespace
}  // namespace cli
