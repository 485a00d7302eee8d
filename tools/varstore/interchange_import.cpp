#include "tools/varstore/command_table.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/attribute_rule_text.h"
#include "tools/varstore/command_args.h"
#include "tools/varstore/file_bytes.h"
#include "tools/varstore/interchange_edk2.h"
#include "tools/varstore/interchange_efivarfs.h"
#include "tools/varstore/interchange_format.h"
#include "tools/varstore/interchange_json.h"
#include "tools/varstore/live_store_image.h"
#include "tools/varstore/session.h"
#include "tools/varstore/status_names.h"
#include "tools/varstore/store_image_writer.h"
#include "tools/varstore/text.h"
#include "varstore/store/defaults_variable.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/store_replacement.h"

namespace tool {
namespace {

// A store holds far fewer; a walk that goes on longer is going round in circles.
constexpr std::size_t MAX_LISTED = 100000;

// EFI_VARIABLE_AUTHENTICATION_2 in front of a key variable's value: its time stamp and a
// WIN_CERTIFICATE_UEFI_GUID of type PKCS#7 without signed data, which is how a key reaches
// a platform in Setup mode, where nothing is signature-checked.
constexpr std::uint32_t AUTH_DESCRIPTOR_LENGTH = 24;  // dwLength of a certificate with no data
constexpr std::uint16_t WIN_CERT_REVISION = 0x0200;
constexpr std::uint16_t WIN_CERT_TYPE_EFI_GUID = 0x0EF1;
constexpr EFI_GUID CERT_TYPE_PKCS7_GUID = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};

enum class ImportRoad : std::uint8_t { Ordinary, Key, Private, Defaults, Refused };

// The order in which keys reach the platform: databases first, PK last, so that the
// platform leaves Setup mode exactly when a PK is imported.
enum class KeyRank : std::uint8_t { Database, OsRecovery, Kek, Pk, None };

bool IsGlobal(const EFI_GUID& g) { return std::memcmp(&g, &EFI_GLOBAL_VARIABLE_GUID, sizeof g) == 0; }

bool IsOsRecoveryName(const std::u16string& name) {
  static const std::u16string prefix = u"OsRecovery";
  if (name.size() != prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
}

KeyRank KeyRankOf(const VariableName& v) {
  if (std::memcmp(&v.Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID, sizeof v.Guid) == 0) return KeyRank::Database;
  if (IsGlobal(v.Guid) && v.Name == u"PK") return KeyRank::Pk;
  if (IsGlobal(v.Guid) && v.Name == u"KEK") return KeyRank::Kek;
  if ((IsGlobal(v.Guid) && v.Name == u"OsRecoveryOrder") || IsOsRecoveryName(v.Name)) return KeyRank::OsRecovery;
  return KeyRank::None;
}

std::vector<std::uint8_t> WithDescriptor(const InterchangeVariable& v) {
  std::vector<std::uint8_t> bytes(EFI_TIME_SIZE + AUTH_DESCRIPTOR_LENGTH);
  const EfiTimeBytes time = v.time.value_or(EfiTimeBytes{});
  std::copy(time.begin(), time.end(), bytes.begin());
  StoreLe32(bytes.data() + 16, AUTH_DESCRIPTOR_LENGTH);
  StoreLe16(bytes.data() + 20, WIN_CERT_REVISION);
  StoreLe16(bytes.data() + 22, WIN_CERT_TYPE_EFI_GUID);
  std::memcpy(bytes.data() + 24, &CERT_TYPE_PKCS7_GUID, sizeof CERT_TYPE_PKCS7_GUID);
  bytes.insert(bytes.end(), v.data.begin(), v.data.end());
  return bytes;
}

struct Refusal {
  std::string variable;
  std::string reason;
};

struct ImportReport {
  std::vector<std::string> imported;
  std::vector<Refusal> refused;
  std::vector<std::string> notes;

  void Refuse(const InterchangeVariable& v, std::string reason) {
    refused.push_back({VariableNameToText(v.variable), std::move(reason)});
  }
};

// The live store's variables as the driver's readers see them.
struct LiveVariable {
  StoreVariable variable;
  bool authenticated = false;
};

std::vector<LiveVariable> LiveVariables(NvramStore& store) {
  std::vector<LiveVariable> out;
  std::size_t n = 0;
  for (const UINT8* r = NvramFirstVariable(&store); r != nullptr && n < MAX_LISTED;
       r = NvramNextVariable(r, &store), ++n) {
    UINTN nameLength = 0;
    if (!NvarMeasureName(r, &store, &nameLength)) continue;
    std::u16string name(nameLength, u'\0');
    UINTN copied = 0;
    if (!NvarNamePrefix(r, &store, name.data(), name.size(), &copied)) continue;
    name.resize(copied);
    UINT32 attributes = 0;
    UINTN size = 0;
    const UINT8* data = NvarGetData(r, nameLength, &store, &size);
    if (data == nullptr || EfiError(NvarGetAttributes(r, &store, &attributes))) continue;
    LiveVariable v;
    v.variable.name = name;
    std::memcpy(&v.variable.guid, NvarGetGuid(r, &store), sizeof(EFI_GUID));
    v.variable.attributes = attributes;
    v.variable.data.assign(data, data + size);
    v.authenticated = (attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
    out.push_back(std::move(v));
  }
  return out;
}

// Empty: the live store holds nothing but what start-up brought from the defaults (the
// default stores' own variables, and variables whose value is still their default).
bool HoldsOnlyDefaults(NvramStore& live, const std::vector<LiveVariable>& variables) {
  NvramStore defaults;
  const bool haveDefaults = NvramOpenDefaultsStore(u"StdDefaults", &live, &defaults) != nullptr;
  for (const LiveVariable& v : variables) {
    if (std::memcmp(&v.variable.guid, &NVRAM_DEFAULTS_GUID, sizeof(EFI_GUID)) == 0) continue;
    if (!haveDefaults || v.authenticated) return false;
    std::vector<std::uint8_t> value(v.variable.data.size() + 1);
    UINT32 attributes = 0;
    UINTN size = value.size();
    const std::u16string name = v.variable.name;
    if (EfiError(NvramGetVariableInStore(name.c_str(), &v.variable.guid, &attributes, &size, value.data(), &defaults,
                                         nullptr)) ||
        attributes != v.variable.attributes || size != v.variable.data.size() ||
        !std::equal(v.variable.data.begin(), v.variable.data.end(), value.begin())) {
      return false;
    }
  }
  return true;
}

// The store already holds the variable exactly as the source has it (for a time-based
// authenticated one, with its time stamp, and with `digestToo` its key digest), so a refusal
// of the write leaves nothing undone: the firmware refuses to write again what it creates
// once or has locked, and a key whose stamp is not newer.
bool AlreadyHeld(Session& session, const InterchangeVariable& v, bool digestToo = false) {
  const VariableRead held = session.Variables().Get(v.variable);
  if (EfiError(held.status) || held.attributes != v.attributes || held.data != v.data) return false;
  if (!IsTimeBasedAuthenticated(v.attributes)) return true;
  LiveStoreImage live = LiveStoreImageOf(session.Platform(), session.Options().startupFlags);
  if (live.headerSize == 0) return false;
  NvramStore store = live.Store();
  const StoredAuth stored = StoredAuthOf(store, v.variable);
  return stored.time == v.time.value_or(EfiTimeBytes{}) &&
         (!digestToo || stored.digest == v.digest.value_or(KeyDigest{}));
}

// Private authenticated variables cannot be written by any caller without their signer's
// key, so they are laid into a new image of the live store by the tool's own writer and
// handed to the driver through the store replacement protocol, beside the variables the
// store already held.
void ImportPrivate(Session& session, const std::vector<const InterchangeVariable*>& privates, ImportReport& report) {
  if (privates.empty()) return;
  auto refuseAll = [&](const std::string& reason) {
    for (const InterchangeVariable* v : privates) report.Refuse(*v, reason);
  };
  LiveStoreImage live = LiveStoreImageOf(session.Platform(), session.Options().startupFlags);
  if (live.headerSize == 0) return refuseAll("the live store's area header is not valid");
  NvramStore store = live.Store();
  const std::vector<LiveVariable> present = LiveVariables(store);
  if (!HoldsOnlyDefaults(store, present)) {
    for (const InterchangeVariable* v : privates) {
      if (AlreadyHeld(session, *v, true)) {
        report.imported.push_back(VariableNameToText(v->variable));
        report.notes.push_back(VariableNameToText(v->variable) +
                               ": the store already holds it as the source has it, key digest included");
      } else {
        report.Refuse(*v,
                      "private authenticated variable: written only into an empty store (this one already holds "
                      "variables)");
      }
    }
    return;
  }
  StoreImageWriter writer;
  std::string error;
  for (const LiveVariable& v : present) {
    if (!writer.Add(v.variable, &error)) return refuseAll("the store's own variables cannot be rewritten: " + error);
  }
  std::vector<const InterchangeVariable*> written;
  for (const InterchangeVariable* v : privates) {
    const auto seconds = EfiTimeToSecondsOf(v->time.value_or(EfiTimeBytes{}));
    if (!seconds) {
      report.Refuse(*v, "the time stamp is not a valid date");
      continue;
    }
    StoreAuth auth{*seconds, {}};
    if (v->digest) auth.keyHash = *v->digest;
    if (!writer.Add(StoreVariable{v->variable.Name, v->variable.Guid, v->attributes, v->data}, auth, &error)) {
      report.Refuse(*v, error);
      continue;
    }
    written.push_back(v);
  }
  if (written.empty()) return;
  std::vector<std::uint8_t> image(live.bytes.begin(), live.bytes.begin() + live.headerSize);
  const std::vector<std::uint8_t> body = writer.Image(live.bytes.size() - live.headerSize);
  if (body.empty()) {
    for (const InterchangeVariable* v : written) report.Refuse(*v, "store full");
    return;
  }
  image.insert(image.end(), body.begin(), body.end());
  auto* replacement = static_cast<StoreReplacementProtocol*>(
      session.Platform().LocateSmmProtocol(NVRAM_STORE_REPLACEMENT_PROTOCOL_GUID));
  const EFI_STATUS status = replacement == nullptr
                                ? EFI_NOT_READY
                                : replacement->MergePreservedVariables(replacement, image.data(), image.size(), TRUE);
  for (const InterchangeVariable* v : written) {
    if (EfiError(status)) {
      report.Refuse(*v, std::string("the store replacement answered ") + StatusName(status));
      continue;
    }
    report.imported.push_back(VariableNameToText(v->variable));
    const bool zero =
        !v->digest || std::all_of(v->digest->begin(), v->digest->end(), [](std::uint8_t b) { return b == 0; });
    if (zero) {
      report.notes.push_back(
          VariableNameToText(v->variable) +
          (v->digest ? ": the source's key digest is all zero" : ": the source holds no key digest") +
          "; kept with an all-zero digest, which no later signer matches, so only a new store "
          "can change it");
    }
  }
}

// Variables this firmware answers without ever storing them: a write is handed on to another
// variable. Importing one is therefore not storing it; what the import can say is what the
// firmware made of the write.
struct EmulatedVariable {
  const char16_t* name;
  EFI_GUID guid;
  std::size_t size;  // of any other size the firmware keeps it as an ordinary variable
  const char* how;
  const char* guard;  // why the firmware may answer EFI_WRITE_PROTECTED
};

constexpr EmulatedVariable EMULATED_VARIABLES[] = {
    {u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 1,
     "reads answer \"SecureBoot\", a one-byte write sets bit 0 of byte 0 of \"SecureBootSetup\"",
     "\"SecureBootSetup\" takes writes only from a user with access before the end of boot, or while bit 2 of "
     "CMOS register 0x78 is set"},
};

const EmulatedVariable* EmulatedOf(const InterchangeVariable& v) {
  for (const EmulatedVariable& e : EMULATED_VARIABLES) {
    if (v.variable.Name == e.name && std::memcmp(&v.variable.Guid, &e.guid, sizeof(EFI_GUID)) == 0 &&
        v.data.size() == e.size) {
      return &e;
    }
  }
  return nullptr;
}

ImportRoad RoadOf(const InterchangeVariable& v, ImportReport& report) {
  const std::u16string name = v.variable.Name;
  if (IsDefaultsVariable(name.c_str(), &v.variable.Guid)) return ImportRoad::Defaults;
  if ((v.attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    report.Refuse(v, "count-based authenticated variables cannot be created anew");
    return ImportRoad::Refused;
  }
  if (!IsTimeBasedAuthenticated(v.attributes)) return ImportRoad::Ordinary;
  return KeyRankOf(v.variable) == KeyRank::None ? ImportRoad::Private : ImportRoad::Key;
}

// What the import knew of the platform when it sent a variable, so that a refusal says why
// only where the reason is certain.
struct ImportSetting {
  bool signatureService = true;
  bool pkEnrolled = false;  // before the import's own keys went in
};

std::string RefusalReason(EFI_STATUS status, const InterchangeVariable& v, const ImportSetting& setting) {
  std::string reason = StatusName(status);
  if (status == EFI_OUT_OF_RESOURCES) reason += " (store full)";
  if (status == EFI_INVALID_PARAMETER) {
    const std::string rule = v.data.empty() ? std::string() : AttributeRuleRefusal(v.variable, v.attributes);
    reason += " (" + (rule.empty() ? std::string("attributes refused") : rule) + ")";
  }
  if (status == EFI_WRITE_PROTECTED) reason += " (write-protected)";
  if (status == EFI_SECURITY_VIOLATION && IsTimeBasedAuthenticated(v.attributes)) {
    reason += setting.pkEnrolled && KeyRankOf(v.variable) != KeyRank::None
                  ? std::string(" (the store's PK is enrolled, and imported keys are not signed by it)")
                  : std::string(" (") + AUTHENTICATED_WRITE_NOT_ACCEPTED + ")";
  }
  if (status == EFI_UNSUPPORTED && IsTimeBasedAuthenticated(v.attributes) && !setting.signatureService) {
    reason += std::string(" (") + AUTHENTICATED_WRITES_UNSUPPORTED + ")";
  }
  return reason;
}

// The firmware's answer to one variable of the source, in the report.
bool Reported(EFI_STATUS status, const InterchangeVariable& v, const ImportSetting& setting, ImportReport& report) {
  if (EfiError(status)) {
    report.Refuse(v, RefusalReason(status, v, setting));
    return false;
  }
  report.imported.push_back(VariableNameToText(v.variable));
  return true;
}

// One variable of the source sent through SetVariable, as `data` (the value, or a key with
// its descriptor in front), and the answer in the report.
bool SetThrough(Session& session, const InterchangeVariable& v, std::span<const std::uint8_t> data,
                const ImportSetting& setting, ImportReport& report) {
  const EFI_STATUS status = session.Variables().Set(v.variable, v.attributes, data);
  if (EfiError(status) && AlreadyHeld(session, v)) {
    report.notes.push_back(VariableNameToText(v.variable) + ": the firmware answered " + StatusName(status) +
                           ", and the store already holds it as the source has it");
    return Reported(EFI_SUCCESS, v, setting, report);
  }
  return Reported(status, v, setting, report);
}

// Handed to the firmware as the machine would hand it; whatever the firmware answers, a
// variable it did not store is a note, not a refusal, since no import could store it here.
void SetEmulated(Session& session, const InterchangeVariable& v, const EmulatedVariable& emulated,
                 const ImportSetting& setting, ImportReport& report) {
  const EFI_STATUS status = session.Variables().Set(v.variable, v.attributes, v.data);
  if (session.Variables().Get(v.variable).status != EFI_NOT_FOUND) {
    Reported(status, v, setting, report);
    return;
  }
  std::string note = VariableNameToText(v.variable) + ": not stored: this firmware emulates it (" + emulated.how +
                     "); the write answered " + StatusName(status);
  if (status == EFI_WRITE_PROTECTED) note += std::string(" (") + emulated.guard + ")";
  report.notes.push_back(std::move(note));
}

bool IsVariable(const VariableName& v, const char16_t* name, const EFI_GUID& guid) {
  return v.Name == name && std::memcmp(&v.Guid, &guid, sizeof guid) == 0;
}

const VariableName DEPLOYMENT_MODE_NV{u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID};
const VariableName SETUP_MODE{u"SetupMode", EFI_GLOBAL_VARIABLE_GUID};
const VariableName PLATFORM_KEY{u"PK", EFI_GLOBAL_VARIABLE_GUID};
constexpr std::uint8_t DEPLOYMENT_MODE_SETUP = 1;
constexpr std::uint8_t DEPLOYMENT_MODE_AUDIT = 2;
constexpr std::uint32_t DEPLOYMENT_MODE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint32_t SETUP_MODE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

bool Holds(Session& session, const VariableName& v) { return !EfiError(session.Variables().Get(v).status); }

// This firmware starts in User mode while no "DeploymentModeNv" is stored, and a PK enrolled
// in User mode moves nothing, so keys imported into a store that never had a mode would
// leave it without one. A machine's firmware, on its first boot without a PK, records Setup
// mode and reports it in "SetupMode" before anything else runs; the import does the same
// and boots again, so the driver loads Setup mode and its PK hook moves the platform to User
// mode when the import's PK arrives. A "DeploymentModeNv" the source brings is the mode the
// source was in, and is recorded instead. Answers whether "SetupMode" was made here.
bool PrepareKeyMode(Session& session, const InterchangeVariable* sourceMode, const ImportSetting& setting,
                    ImportReport& report) {
  const std::string modeName = VariableNameToText(DEPLOYMENT_MODE_NV);
  if (sourceMode != nullptr) {
    if (!SetThrough(session, *sourceMode, sourceMode->data, setting, report)) return false;
  } else {
    const std::uint8_t setup = DEPLOYMENT_MODE_SETUP;
    const EFI_STATUS status =
        session.Variables().Set(DEPLOYMENT_MODE_NV, DEPLOYMENT_MODE_ATTRIBUTES, std::span(&setup, 1));
    if (EfiError(status)) {
      report.notes.push_back(modeName + ": could not be created for Setup mode (" + StatusName(status) +
                             "); the keys go in under the mode the firmware is in");
      return false;
    }
  }
  const EFI_STATUS booted = session.BootedMachine().Reboot();
  if (EfiError(booted)) {
    report.notes.push_back(std::string("the machine did not boot again after ") + modeName +
                           " was recorded: the variable driver answered " + StatusName(booted));
    return false;
  }
  const VariableRead mode = session.Variables().Get(DEPLOYMENT_MODE_NV);
  const std::uint8_t modeByte = mode.data.empty() ? 0 : mode.data.front();
  const std::uint8_t setupMode = modeByte == DEPLOYMENT_MODE_SETUP || modeByte == DEPLOYMENT_MODE_AUDIT ? 1 : 0;
  const EFI_STATUS reported = session.Variables().Set(SETUP_MODE, SETUP_MODE_ATTRIBUTES, std::span(&setupMode, 1));
  std::string note = modeName + (sourceMode != nullptr ? ": taken from the source" : ": created as 1 (Setup mode)") +
                     " before the keys, and the machine booted again so the firmware takes them in the mode it "
                     "records";
  if (EfiError(reported)) {
    note += std::string("; SetupMode could not be created (") + StatusName(reported) + ")";
  } else {
    note += "; SetupMode created as " + std::to_string(setupMode) + " for this boot, as the boot-time firmware does";
  }
  report.notes.push_back(std::move(note));
  return !EfiError(reported);
}

// A defaults image replaces the one the store holds only as the firmware's defaults
// replacement allows; without --include-defaults the target keeps the defaults its own
// firmware volume brought.
void ImportDefaults(Session& session, const std::vector<const InterchangeVariable*>& defaults, bool include,
                    const ImportSetting& setting, ImportReport& report) {
  for (const InterchangeVariable* v : defaults) {
    const std::string name = VariableNameToText(v->variable);
    if (!include) {
      report.notes.push_back(name +
                             ": not imported: the store keeps the defaults of its own firmware volume "
                             "(--include-defaults hands the source's to the firmware's defaults replacement)");
      continue;
    }
    const bool existed = Holds(session, v->variable);
    const EFI_STATUS status = session.Variables().Set(v->variable, v->attributes, v->data);
    if (status == EFI_ACCESS_DENIED && existed) {
      report.Refuse(*v, std::string(StatusName(status)) +
                            " (the firmware replaces defaults only with an image of the variables they hold, each "
                            "with its attributes and size, PlatformLang's size changing only with the image's, and "
                            "locked variables' data unchanged)");
    } else if (EfiError(status)) {
      report.Refuse(*v, RefusalReason(status, *v, setting));
    } else {
      report.imported.push_back(name);
      if (!existed) report.notes.push_back(name + ": the store had none; the firmware took the source's as its own");
    }
  }
}

Json ReportJson(const ImportReport& report, bool saved) {
  Json imported = Json::MakeArray();
  for (const std::string& name : report.imported) imported.Push(name);
  Json refused = Json::MakeArray();
  for (const Refusal& r : report.refused)
    refused.Push(Json(Json::Object{{"variable", r.variable}, {"reason", r.reason}}));
  Json notes = Json::MakeArray();
  for (const std::string& note : report.notes) notes.Push(note);
  return Json(Json::Object{{"imported", std::move(imported)},
                           {"refused", std::move(refused)},
                           {"notes", std::move(notes)},
                           {"saved", saved}});
}

std::string ReportText(const ImportReport& report, bool saved) {
  std::string text = "imported " + CountOf(report.imported.size(), "variable", "variables") + "\n";
  for (const Refusal& r : report.refused) text += "refused " + r.variable + ": " + r.reason + "\n";
  for (const std::string& note : report.notes) text += "note: " + note + "\n";
  if (!saved) text += "nothing saved: some variables were refused (--partial keeps the others)\n";
  return text;
}

struct ImportChoice {
  bool partial = false;
  bool includeDefaults = false;
};

CommandStatus Import(Session& session, const std::string& source, std::optional<InterchangeFormat> format,
                     ImportChoice choice) {
  std::string error;
  if (!format) format = InterchangeFormatDetect(source, &error);
  if (!format) return session.Out().Problem(error);
  const InterchangeParse parsed = InterchangeRead(source, *format);
  if (!parsed.Ok()) return session.Out().Problem(source + ": " + parsed.error);

  ImportReport report;
  std::vector<const InterchangeVariable*> privates;
  std::vector<const InterchangeVariable*> ordinary;
  std::vector<const InterchangeVariable*> keys;
  std::vector<const InterchangeVariable*> defaults;
  for (const InterchangeVariable& v : parsed.variables) {
    switch (RoadOf(v, report)) {
      case ImportRoad::Ordinary:
        ordinary.push_back(&v);
        break;
      case ImportRoad::Key:
        keys.push_back(&v);
        break;
      case ImportRoad::Private:
        privates.push_back(&v);
        break;
      case ImportRoad::Defaults:
        defaults.push_back(&v);
        break;
      case ImportRoad::Refused:
        break;
    }
  }
  // The writer needs the store as start-up left it, so private variables go first.
  ImportPrivate(session, privates, report);
  ImportSetting setting{session.Options().signatureService, false};
  ImportDefaults(session, defaults, choice.includeDefaults, setting, report);
  setting.pkEnrolled = Holds(session, PLATFORM_KEY);
  bool setupModeMade = false;
  if (!keys.empty() && !setting.pkEnrolled && !Holds(session, DEPLOYMENT_MODE_NV)) {
    const auto sourceMode = std::find_if(ordinary.begin(), ordinary.end(), [](const InterchangeVariable* v) {
      return IsVariable(v->variable, DEPLOYMENT_MODE_NV.Name.c_str(), DEPLOYMENT_MODE_NV.Guid);
    });
    const InterchangeVariable* mode = sourceMode == ordinary.end() ? nullptr : *sourceMode;
    if (mode != nullptr) ordinary.erase(sourceMode);
    setupModeMade = PrepareKeyMode(session, mode, setting, report);
  }
  for (const InterchangeVariable* v : ordinary) {
    if (setupModeMade && IsVariable(v->variable, SETUP_MODE.Name.c_str(), SETUP_MODE.Guid)) {
      report.notes.push_back(VariableNameToText(v->variable) +
                             ": not imported: the firmware reports its own mode in it for this boot");
    } else if (const EmulatedVariable* emulated = EmulatedOf(*v)) {
      SetEmulated(session, *v, *emulated, setting, report);
    } else {
      SetThrough(session, *v, v->data, setting, report);
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const InterchangeVariable* a, const InterchangeVariable* b) {
    return KeyRankOf(a->variable) < KeyRankOf(b->variable);
  });
  for (const InterchangeVariable* v : keys) {
    if (!v->time)
      report.notes.push_back(VariableNameToText(v->variable) +
                             ": the source holds no time stamp; sent with an all-zero one");
    SetThrough(session, *v, WithDescriptor(*v), setting, report);
  }
  const bool saved = report.refused.empty() || choice.partial;
  if (!saved) session.BootedMachine().DiscardChanges();
  session.Out().Value(ReportJson(report, saved), ReportText(report, saved));
  return report.refused.empty() ? CommandStatus::Done : CommandStatus::FirmwareError;
}

}  // namespace

ParsedCommand ImportParse(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed =
      CommandArgsParse(args, CommandArgSpecOf(1, 1, {"--format"}, {"--partial", "--include-defaults"}), &error);
  if (!parsed) return CommandUsageError(error);
  std::optional<InterchangeFormat> format;
  if (auto text = parsed->Value("--format")) {
    format = InterchangeFormatFromText(*text);
    if (!format) return CommandUsageError(InterchangeFormatUnknown(*text));
  }
  const ImportChoice choice{parsed->Has("--partial"), parsed->Has("--include-defaults")};
  return CommandOnMachine([source = parsed->positional.front(), format, choice](Session& session) {
    return Import(session, source, format, choice);
  });
}

}  // namespace tool
