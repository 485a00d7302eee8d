/*
 * Turns the words of a command line that are global options into fields of GlobalOptions, and
 * holds the usage text for them. GlobalOptionTake handles one option per call: it sets flags
 * itself and sends an option with a value through SetValued, which converts and checks the text.
 * On Taken, *index rests on the last word used, so the caller still steps on by one. The name
 * lists decide which words are options and which of them need a value, so they must agree with the
 * branches.
 */
#include "tools/varstore/global_options.h"

#include <cstdlib>

#include "tools/varstore/number_text.h"

namespace tool {

// --version is described here but is in neither name list, so GlobalOptionTake answers NotGlobal
// for it.
const char* const GLOBAL_OPTIONS_USAGE =
    "options:\n"
    "  --flash FILE            flash image (default nvram.bin; created erased when missing)\n"
    "  --area-size N           size of one flash area for a new file (default 0x40000)\n"
    "  --backup                the file holds a main and a backup area\n"
    "  --defaults FILE         defaults file offered through the firmware volume\n"
    "  --startup-flags N       start-up flags of the store HOB\n"
    "  --image DIR             boot VarStoreSmm.efi and SetupMapSmm.efi from DIR instead of\n"
    "                          the drivers built into the tool\n"
    "  --settings FILE         install the board's settings provider with the settings of FILE (JSON)\n"
    "  --via smi|smm|comm|runtime   interface the variable commands use (default smi)\n"
    "  --phase boot|locked|runtime  how far each boot goes before the commands\n"
    "  --power-cut-after N     cut the flash's power after N program/erase calls\n"
    "  --torn-cut-after N      the same, tearing the call after the N-th\n"
    "  --save                  keep what booting changed even when the command only reads\n"
    "  --wait SECONDS          give up when another run holds the flash file this long\n"
    "  --no-signature-service  boot without the signature service (authenticated writes unsupported)\n"
    "  --cmos REG=VALUE        a CMOS register as the machine powers on (repeatable)\n"
    "  --stats                 flash counters of the run as one JSON line on stderr\n"
    "  --json                  JSON output\n"
    "  --version               the tool's version\n";

namespace {

// Values are held as int so that one Lookup serves both enums; the caller casts back to the enum
// its table was built from.
struct Named {
  const char* Text;
  int Value;
};

constexpr Named VIA_NAMES[] = {
    {"smi", int(Via::Smi)}, {"smm", int(Via::Smm)}, {"comm", int(Via::Comm)}, {"runtime", int(Via::Runtime)}};
constexpr Named PHASE_NAMES[] = {
    {"boot", int(BootPhase::Boot)}, {"locked", int(BootPhase::Locked)}, {"runtime", int(BootPhase::Runtime)}};

// The match is exact and case-sensitive: "smi" is found, "SMI" is not.
template <std::size_t N>
std::optional<int> Lookup(const Named (&names)[N], const std::string& text) {
  for (const Named& n : names) {
    if (text == n.Text) return n.Value;
  }
  return std::nullopt;
}

// The CMOS holds 128 registers.
constexpr std::uint64_t CMOS_LAST_REGISTER = 0x7F;

// Only IsGlobalOptionName reads this list; GlobalOptionTake compares the flags by itself, so a new
// flag goes in both places.
constexpr const char* FLAG_OPTIONS[] = {"--backup", "--stats", "--json", "--save", "--no-signature-service"};
// Each name here needs its own branch in SetValued. One without a branch would fall into the last
// one and be stored as tornCutAfter.
constexpr const char* VALUED_OPTIONS[] = {"--flash",          "--area-size", "--defaults", "--settings",
                                          "--startup-flags",  "--via",       "--phase",    "--power-cut-after",
                                          "--torn-cut-after", "--image",     "--wait",     "--cmos"};

// Seconds as a plain decimal number, such as 0, 5 or 0.5.
std::optional<double> SecondsFromText(const std::string& text) {
  // strtod alone would also take signs, exponents, leading spaces, "inf" and "nan", so other
  // characters are refused first.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Text that strtod leaves unread is refused: "1.2.3" stops after 1.2, and a lone "." converts
  // nothing.
  if (end != text.c_str() + text.size() || !(seconds >= 0) || seconds > 1e9) return std::nullopt;
  return seconds;
}

bool IsOneOf(const std::string& word, const auto& list) {
  for (const char* entry : list) {
    if (word == entry) return true;
  }
  return false;
}

// Returns false without a message; GlobalOptionTake words the error from the option and its value.
bool SetValued(const std::string& name, const std::string& value, GlobalOptions& options) {
  if (name == "--flash") {
    if (value.empty()) return false;
    options.flash = value;
  } else if (name == "--defaults") {
    if (value.empty()) return false;
    options.defaults = value;
  } else if (name == "--image") {
    if (value.empty()) return false;
    options.image = value;
  } else if (name == "--settings") {
    if (value.empty()) return false;
    options.settings = value;
  } else if (name == "--area-size") {
    // Only the range is settled here. That the size is a multiple of the flash block is checked in
    // FlashFile::Open, and only there is it compared with an existing file.
    auto n = NumberFromText(value, UINT32_MAX);
    if (!n || *n == 0) return false;
    options.areaSize = static_cast<std::uint32_t>(*n);
  } else if (name == "--startup-flags") {
    auto n = NumberFromText(value, UINT32_MAX);
    if (!n) return false;
    options.startupFlags = static_cast<std::uint32_t>(*n);
  } else if (name == "--wait") {
    options.waitSeconds = SecondsFromText(value);
    if (!options.waitSeconds) return false;
  } else if (name == "--cmos") {
    // Splits at the first '=': "16=90" puts 90 into register 16.
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) return false;
    auto reg = NumberFromText(value.substr(0, equals), CMOS_LAST_REGISTER);
    auto byte = NumberFromText(value.substr(equals + 1), UINT8_MAX);
    if (!reg || !byte) return false;
    options.cmos[static_cast<std::uint8_t>(*reg)] = static_cast<std::uint8_t>(*byte);
  } else if (name == "--via") {
    auto v = Lookup(VIA_NAMES, value);
    if (!v) return false;
    options.via = static_cast<Via>(*v);
  } else if (name == "--phase") {
    auto v = Lookup(PHASE_NAMES, value);
    if (!v) return false;
    options.phase = static_cast<BootPhase>(*v);
  } else {
    // Reached by --power-cut-after and --torn-cut-after. A count of 0 is stored like any other and
    // is distinct from no option at all.
    auto n = NumberFromText(value);
    if (!n) return false;
    (name == "--power-cut-after" ? options.powerCutAfter : options.tornCutAfter) = *n;
  }
  return true;
}

}  // namespace

// Uses the table of --via, so both accept the same words.
std::optional<Via> ViaFromText(const std::string& text) {
  const auto v = Lookup(VIA_NAMES, text);
  if (!v) return std::nullopt;
  return static_cast<Via>(*v);
}

// Looks at the whole word only, so "--via" matches and "--via=smm" does not.
bool IsGlobalOptionName(const std::string& word) {
  return IsOneOf(word, FLAG_OPTIONS) || IsOneOf(word, VALUED_OPTIONS);
}

OptionMatch GlobalOptionTake(const std::vector<std::string>& args, std::size_t* index, GlobalOptions& options,
                             std::string* error) {
  const std::string& word = args[*index];
  if (word == "--backup") {
    options.backup = true;
  } else if (word == "--stats") {
    options.stats = true;
  } else if (word == "--json") {
    options.json = true;
  } else if (word == "--save") {
    options.save = true;
  } else if (word == "--no-signature-service") {
    options.signatureService = false;
  } else if (IsOneOf(word, VALUED_OPTIONS)) {
    // The next word is the value whatever it looks like: "--flash --json" names a file "--json"
    // and leaves JSON output off.
    if (*index + 1 >= args.size()) {
      *error = word + " needs a value";
      return OptionMatch::Bad;
    }
    const std::string& value = args[++*index];
    if (!SetValued(word, value, options)) {
      *error = "bad value for " + word + ": " + value;
      return OptionMatch::Bad;
    }
  } else {
    return OptionMatch::NotGlobal;
  }
  // Tested after each option taken, because the two may come in either order with others between
  // them; the second one is refused.
  if (options.powerCutAfter && options.tornCutAfter) {
    *error = "--power-cut-after and --torn-cut-after exclude each other";
    return OptionMatch::Bad;
  }
  return OptionMatch::Taken;
}

}  // namespace tool
