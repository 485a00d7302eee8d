/*
 * Gathers the Secure Boot state from the machine's variables and reports it as a JSON value and as
 * text, which Show builds side by side. A variable that is missing or cannot be read becomes a
 * null or a state word instead of ending the command. Custom mode is not read from one variable:
 * CustomModeOf works it out from two of them and the platform's phase. The code only reads
 * variables.
 */
#include "tools/varstore/command_table.h"

#include <algorithm>

#include "platform/guids.h"
#include "platform/secure_boot_variables.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/session.h"
#include "tools/varstore/signature_database_view.h"
#include "tools/varstore/status_names.h"
#include "tools/varstore/text.h"

namespace tool {
namespace {

// Indexed by the byte of DeploymentModeNv, so the order must follow that byte's numbering. Show
// checks the range before it indexes.
constexpr const char* MODE_NAMES[] = {"User", "Setup", "Audit", "Deployed"};

struct KeyDatabase {
  const char16_t* Name;
  const EFI_GUID* Guid;
};

// The order here is the order of the report. PK and KEK live under the global variable GUID, the
// other four under the image security GUID.
constexpr KeyDatabase KEY_DATABASES[] = {
    {u"PK", &EFI_GLOBAL_VARIABLE_GUID},          {u"KEK", &EFI_GLOBAL_VARIABLE_GUID},
    {u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID},  {u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"dbt", &EFI_IMAGE_SECURITY_DATABASE_GUID}, {u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID},
};

constexpr const char16_t* REPORT_VARIABLES[] = {u"SetupMode", u"SecureBoot", u"AuditMode", u"DeployedMode",
                                                u"VendorKeys"};

// A one-byte variable's value; null when it is absent, of another size, or unreadable.
Json ByteOf(const VariableRead& read) {
  if (EfiError(read.status) || read.data.size() != 1) return Json();
  return Json(unsigned{read.data[0]});
}

// A null gives "(absent)", so a missing byte stays distinct from a byte of 0. The same word also
// covers a variable that ByteOf found unreadable or of the wrong size.
std::string ByteText(const Json& value) { return value.IsNull() ? "(absent)" : std::to_string(value.AsUnsigned()); }

// What the driver decides from the same two variables: custom mode needs byte 1 of
// "SecureBootSetup" (or of what the driver assumes before it could read it) and access
// granted by "SystemAccess", and ends with the end of boot.
struct CustomMode {
  bool on = false;
  bool accessGranted = false;
  Json setup;  // the hex of "SecureBootSetup", null when it cannot be read
};

CustomMode CustomModeOf(Session& session) {
  VariableAccess& variables = session.Variables();
  CustomMode mode;
  const VariableRead access = variables.Get({u"SystemAccess", SYSTEM_ACCESS_GUID});
  // The order of the tests matters: a failed read or an empty value stops here, before data[0] is
  // touched.
  mode.accessGranted = !EfiError(access.status) && !access.data.empty() &&
                       SystemAccessGrants(access.attributes, access.data.size(), access.data[0]);
  // The stored bytes are laid over the initial ones. A stored value of one byte replaces only byte
  // 0, and byte 1, which decides custom mode, keeps its initial value; a longer value is cut to
  // the array's size. When the read fails, the initial bytes decide alone.
  std::vector<std::uint8_t> setup(std::begin(SECURE_BOOT_SETUP_INITIAL), std::end(SECURE_BOOT_SETUP_INITIAL));
  const VariableRead stored = variables.Get({u"SecureBootSetup", SECURE_BOOT_SETUP_GUID});
  if (!EfiError(stored.status)) {
    // The report shows the stored value in full, even where the copy below takes only part of it.
    mode.setup = HexLower(stored.data.data(), stored.data.size());
    std::copy_n(stored.data.begin(), std::min(stored.data.size(), setup.size()), setup.begin());
  }
  // After the end of boot custom mode is off whatever the two variables say, though accessGranted
  // still reports what was read.
  const bool runtime = session.Platform().Phase() == host::PlatformPhase::EndOfBoot;
  mode.on =
      !runtime && mode.accessGranted && setup[SECURE_BOOT_SETUP_CUSTOM_MODE] == SECURE_BOOT_SETUP_CUSTOM_MODE_ON;
  return mode;
}

// Builds one database's JSON entry and appends its lines to `text`. The absent and unreadable
// cases return early without size, lists or attributes, so a reader of the JSON must look at
// "state" before expecting those keys.
Json KeyDatabaseJson(Session& session, const KeyDatabase& database, std::string* text) {
  const std::string name = Utf16ToDisplay(database.Name);
  Json entry(Json::Object{{"variable", name}, {"guid", GuidToText(*database.Guid)}});
  const VariableRead read = session.Variables().Get({database.Name, *database.Guid});
  if (read.status == EFI_NOT_FOUND) {
    entry.Set("state", "absent");
    *text += name + ": absent\n";
    return entry;
  }
  if (EfiError(read.status)) {
    entry.Set("state", "unreadable");
    entry.Set("status", StatusName(read.status));
    *text += name + ": unreadable (" + StatusName(read.status) + ")\n";
    return entry;
  }
  const SignatureDatabaseView view = SignatureDatabaseRead(read.data);
  // A malformed database is still reported with its size and the lists the view holds. The
  // "malformed" key is null when the view found nothing wrong, so it is present in both cases.
  entry.Set("state", view.malformed.empty() ? "present" : "malformed");
  entry.Set("attributes", read.attributes);
  entry.Set("size", std::uint64_t{read.data.size()});
  entry.Set("lists", view.lists);
  entry.Set("malformed", view.malformed.empty() ? Json() : Json(view.malformed));
  *text += name + ": " + std::to_string(read.data.size()) + " bytes, " + std::to_string(view.lists.Size()) +
           (view.lists.Size() == 1 ? " list\n" : " lists\n") + view.text;
  if (!view.malformed.empty()) *text += "  malformed at " + view.malformed + "\n";
  return entry;
}

CommandStatus Show(Session& session) {
  VariableAccess& variables = session.Variables();
  Json value = Json::MakeObject();
  std::string text;

  const Json deployment = ByteOf(variables.Get({u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID}));
  // Without a usable byte the mode is taken as User, while DeploymentModeNv is still reported as
  // null, so the output shows that the mode was assumed.
  const std::uint64_t mode = deployment.IsNull() ? SECURE_BOOT_MODE_USER : deployment.AsUnsigned();
  // A byte past the four names is shown by its number: 7 gives "unknown (7)".
  const std::string modeName =
      mode < std::size(MODE_NAMES) ? MODE_NAMES[mode] : "unknown (" + std::to_string(mode) + ")";
  value.Set("mode", modeName);
  value.Set("DeploymentModeNv", deployment);
  text += "Mode: " + modeName + "\n";
  for (const char16_t* name : REPORT_VARIABLES) {
    const Json byte = ByteOf(variables.Get({name, EFI_GLOBAL_VARIABLE_GUID}));
    value.Set(Utf16ToDisplay(name), byte);
    text += Utf16ToDisplay(name) + ": " + ByteText(byte) + "\n";
  }
  const Json vendorKeysNv = ByteOf(variables.Get({u"VendorKeysNv", VENDOR_KEYS_NV_GUID}));
  value.Set("VendorKeysNv", vendorKeysNv);
  text += "VendorKeysNv: " + ByteText(vendorKeysNv) + "\n";

  const CustomMode custom = CustomModeOf(session);
  value.Set("custom_mode", custom.on);
  value.Set("access_granted", custom.accessGranted);
  value.Set("SecureBootSetup", custom.setup);
  text += std::string("Custom mode: ") + (custom.on ? "on" : "off") + " (access " +
          (custom.accessGranted ? "granted" : "not granted") + ")\n";

  Json databases = Json::MakeArray();
  // Each call appends to `text` as it runs, so the databases follow the lines already built, in
  // table order.
  for (const KeyDatabase& database : KEY_DATABASES) databases.Push(KeyDatabaseJson(session, database, &text));
  value.Set("keys", std::move(databases));
  session.Out().Value(value, text);
  return CommandStatus::Done;
}

}  // namespace

ParsedCommand SecureBootParse(const std::vector<std::string>& args) {
  std::string error;
  if (!CommandArgsParse(args, CommandArgSpecOf(0, 0), &error)) return CommandUsageError(error);
  return CommandOnMachine([](Session& session) { return Show(session); });
}

}  // namespace tool
