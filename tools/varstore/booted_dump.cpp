#include "tools/varstore/booted_dump.h"

#include "platform/variable_attributes.h"
#include "tools/varstore/attributes_text.h"
#include "tools/varstore/hex_dump.h"
#include "tools/varstore/live_store_image.h"
#include "tools/varstore/session.h"
#include "tools/varstore/store_dump.h"
#include "tools/varstore/text.h"
#include "varstore/store/store_table.h"

namespace tool {
namespace {

// A store holds far fewer; a walk that goes on longer is going round in circles.
constexpr std::size_t MAX_LISTED = 100000;

std::vector<std::uint8_t> Copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The volatile variables as the services return them, for when no image of them is kept.
Json VolatileVariables(Session& session, CommandStatus* failed) {
  VariableAccess& variables = session.Variables();
  Json listed = Json::MakeArray();
  VariableName current;
  for (std::size_t n = 0; n < MAX_LISTED; ++n) {
    const EFI_STATUS status = variables.GetNextName(current);
    if (status == EFI_NOT_FOUND) break;
    if (EfiError(status)) {
      *failed = session.Out().Failure(status);
      return Json();
    }
    const VariableRead read = variables.Get(current);
    if (EfiError(read.status)) {
      *failed = session.Out().Failure(read.status);
      return Json();
    }
    if ((read.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) continue;
    listed.Push(Json(Json::Object{{"name", Json::FromUtf16(current.Name)},
                                  {"guid", GuidToText(current.Guid)},
                                  {"attributes", read.attributes},
                                  {"data", HexLower(read.data.data(), read.data.size())}}));
  }
  return listed;
}

std::string VolatileVariablesText(const Json& listed) {
  std::string text = "\nvolatile variables (from the variable services):\n";
  for (const Json& v : listed.AsArray()) {
    text += "  " + DisplayText(v["name"].AsString()) + "-" + v["guid"].AsString() + "  " +
            AttributesToText(static_cast<std::uint32_t>(v["attributes"].AsUnsigned())) + "  " +
            HexDataForLine(v["data"].AsString(), 6);
    if (text.back() != '\n') text += "\n";
  }
  return text;
}

}  // namespace

CommandStatus DumpBootedStores(Session& session) {
  host::Platform& platform = session.Platform();
  host::BootTimeDriver& bootDriver = platform.BootDriver();
  // The boot-time driver's copies are current until its stop byte is set: the variable
  // driver sets it too when the sizes stop matching.
  const bool copiesKept = bootDriver.StopByte() == 0;
  const bool memoryOnly = (session.Options().startupFlags & STARTUP_MEMORY_ONLY) != 0;

  DumpRequest request;
  request.startupFlags = session.Options().startupFlags;
  std::string liveSource;
  if (memoryOnly && copiesKept) {
    // Such a live store never reaches flash; the copy is the only image outside SMRAM.
    request.image = Copy(bootDriver.LiveImage());
    liveSource = "boot-time driver's copy (memory-only live store)";
  } else {
    const LiveArea area = LiveAreaInUse(platform);
    request.image = Copy(platform.Flash().Bytes().subspan(area.offset, platform.Config().area_size));
    liveSource = area.name;
  }
  if (copiesKept) request.volatileImage = Copy(bootDriver.VolatileImage());

  Json description = DescribeStoreImage(std::move(request));
  std::string text = DumpAsText(description);
  description.Set("sources", Json(Json::Object{{"live", liveSource},
                                               {"volatile", copiesKept ? "boot-time driver's copy" : "services"}}));
  text = "live store from the " + liveSource + "; volatile store from the " +
         (copiesKept ? std::string("boot-time driver's copy") : std::string("variable services")) + "\n" + text;
  if (!copiesKept) {
    CommandStatus failed = CommandStatus::Done;
    const Json listed = VolatileVariables(session, &failed);
    if (failed != CommandStatus::Done) return failed;
    text += VolatileVariablesText(listed);
    description.Set("volatile_variables", listed);
  }
  session.Out().Value(description, text);
  return CommandStatus::Done;
}

}  // namespace tool
