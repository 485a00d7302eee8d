/*
 * Describes a store image as one JSON object and renders that object as text. DescribeStoreImage
 * lays a store table of its own over the bytes in the request, then gathers the area header, the
 * stores with their raw records, and the variables that enumeration and lookup find. The stores
 * point straight into the request's buffers, so those must neither move nor resize until the JSON
 * is complete. DumpAsText reads nothing but the JSON, which ties the two halves together by key
 * names: a key renamed in one has to be renamed in the other.
 */
#include "tools/varstore/store_dump.h"

#include <cstdio>

#include "platform/little_endian.h"
#include "platform/variable_attributes.h"
#include "tools/varstore/attributes_text.h"
#include "tools/varstore/hex_dump.h"
#include "tools/varstore/interchange_variable.h"
#include "tools/varstore/text.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_area.h"
#include "varstore/store/store_bounds.h"
#include "varstore/store/store_table.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"

namespace tool {
namespace {

// Counts from the start of this store's own image, not the file. For a store whose image_offset is
// 0x100, a record at offset 0x20 lies at 0x120 in the file.
std::uint64_t Offset(const NvramStore& store, const UINT8* p) { return static_cast<std::uint64_t>(p - store.Image); }

// The buffer starts at NVAR_MAX_SIZE units and is cut to the count NvarNamePrefix reports. A
// failure gives an empty string, which looks the same as an empty name.
std::u16string StoredName(const UINT8* head, const NvramStore& store) {
  std::u16string name(NVAR_MAX_SIZE, u'\0');
  UINTN copied = 0;
  if (!NvarNamePrefix(head, &store, name.data(), name.size(), &copied)) return {};
  name.resize(copied);
  return name;
}

// A null pointer becomes JSON null, so the result of NvarGetGuid can be passed in unchecked.
Json Guid(const UINT8* bytes) { return bytes != nullptr ? Json(GuidToText(bytes)) : Json(); }

// What an authenticated write of the variable is checked against: the count or time stamp
// its chain's last record holds, and the digest of the key its head was first written with.
Json DescribeAuth(const UINT8* head, const NvramStore& store) {
  NvarAuthInfo info{};
  // The flag is tested first, so NvarGetAuthInfo runs only for records marked as authenticated.
  if ((head[NVAR_OFFSET_FLAGS] & NVAR_REC_AUTH) == 0 || NvarGetAuthInfo(head, &store, &info) != EFI_SUCCESS) {
    return Json();
  }
  // Time-based wins if both attribute bits are set; with neither set there is nothing to describe
  // and the result is null.
  const bool timeBased = (info.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  if (!timeBased && (info.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) == 0) return Json();
  Json auth = Json::MakeObject();
  auth.Set("time_based", timeBased);
  // Holds the raw number in both cases. For a time-based variable it is the same value that `time`
  // spells out as a date.
  auth.Set("count", std::uint64_t{info.AuthCount});
  // A time-based variable keeps its time stamp as seconds since 1970; 0 is none at all.
  auth.Set("time", timeBased && info.AuthCount != 0 ? Json(EfiTimeSecondsText(info.AuthCount)) : Json());
  auth.Set("key_digest", HexLower(info.AuthKeyHash, sizeof info.AuthKeyHash));
  return auth;
}

// The caller's `kind` decides how far the record is read. Retired, update and damaged entries stop
// after the header fields, so their JSON has no name, guid, attributes, data_size or auth key at
// all.
Json DescribeRecord(const UINT8* r, const NvramStore& store, const char* kind) {
  Json rec = Json::MakeObject();
  rec.Set("offset", Offset(store, r));
  rec.Set("size", std::uint64_t{LoadLe16(r + NVAR_OFFSET_SIZE)});
  const std::uint32_t next = LoadLe24(r + NVAR_OFFSET_NEXT);
  // The link is stored as a distance from this record: a record at 0x40 with a link of 0x30 shows
  // 0x70. The sum is not compared with the store's end, so a stray link is shown as it stands.
  rec.Set("next", next == NVAR_NEXT_NONE ? Json() : Json(Offset(store, r) + next));
  rec.Set("flags", std::uint64_t{r[NVAR_OFFSET_FLAGS]});
  rec.Set("kind", kind);
  // Wrapping `kind` in a string compares the characters; comparing two char pointers would compare
  // addresses.
  if (std::string(kind) != "variable") return rec;
  rec.Set("name", Json::FromUtf16(StoredName(r, store)));
  rec.Set("guid", Guid(NvarGetGuid(r, &store)));
  UINT32 attributes = 0;
  rec.Set("attributes", NvarGetAttributes(r, &store, &attributes) == EFI_SUCCESS ? Json(attributes) : Json());
  UINTN nameLength = 0;
  UINTN dataSize = 0;
  // The name has to be measured first, because its length tells NvarGetData where to look. A
  // failure of either gives null, which keeps unreadable data apart from data of 0 bytes.
  const bool hasData = NvarMeasureName(r, &store, &nameLength) && NvarGetData(r, nameLength, &store, &dataSize);
  rec.Set("data_size", hasData ? Json(std::uint64_t{dataSize}) : Json());
  rec.Set("auth", DescribeAuth(r, store));
  return rec;
}

// The valid bit is tested first, so an update that is no longer valid counts as retired, not as an
// update.
const char* RecordKind(const UINT8* r) {
  const UINT8 flags = r[NVAR_OFFSET_FLAGS];
  if ((flags & NVAR_REC_VALID) == 0) return "retired";
  return (flags & NVAR_REC_DATA_ONLY) != 0 ? "update" : "variable";
}

// Walks from the first byte after the header to RecordsEnd as the store walk steps: every
// well-formed record, and every span it steps over by a plausible Size as damaged.
Json DescribeRecords(const NvramStore& store) {
  Json records = Json::MakeArray();
  const UINT8* r = store.Image + store.HeaderSize;
  while (r < store.RecordsEnd) {
    if (NvarIsRecord(r, &store)) {
      records.Push(DescribeRecord(r, store, RecordKind(r)));
      // The step is the record's own Size, so the walk relies on NvarIsRecord having accepted that
      // Size.
      r += LoadLe16(r + NVAR_OFFSET_SIZE);
      continue;
    }
    const UINT16 span = NvramDamagedSpanSize(r, &store);
    // A span of 0 means there is no plausible Size to step by. Going on would leave `r` in place
    // and loop forever, so the list ends here, possibly short of RecordsEnd.
    if (span == 0) break;
    records.Push(DescribeRecord(r, store, "damaged"));
    r += span;
  }
  return records;
}

Json DescribeGuids(const NvramStore& store) {
  Json guids = Json::MakeArray();
  for (UINTN i = 0; i < store.GuidCount; ++i) {
    const UINT8* entry = NvramGuidEntry(&store, i, store.Image);
    // The list can therefore be shorter than the guid_count reported beside it.
    if (entry == nullptr) break;
    guids.Push(GuidToText(entry));
  }
  return guids;
}

// Stores are recognised by their address within the table, and the live test comes before the
// defaults name. "store" is left for an entry that matches none of the cases.
std::string StoreName(const NvramStoreTable& table, UINT32 index) {
  if (&table.Stores[index] == table.Live) return "live";
  if (table.DefaultsNames[index] != nullptr) return Utf16ToDisplay(table.DefaultsNames[index]);
  return &table.Stores[index] == table.Volatile ? "volatile" : "store";
}

Json DescribeStore(const NvramStoreTable& table, UINT32 index, const std::uint8_t* file) {
  // This must stay a reference: the volatile test below compares addresses, and a copy would never
  // match.
  const NvramStore& store = table.Stores[index];
  Json s = Json::MakeObject();
  s.Set("name", StoreName(table, index));
  s.Set("flags", std::uint64_t{store.StoreFlags});
  // The volatile store lies in memory of its own, not in the file.
  s.Set("image_offset", &store == table.Volatile ? Json() : Json(static_cast<std::uint64_t>(store.Image - file)));
  s.Set("image_size", std::uint64_t{store.ImageSize});
  s.Set("header_size", std::uint64_t{store.HeaderSize});
  s.Set("first_record", Offset(store, store.FirstRecord));
  s.Set("records_end", Offset(store, store.RecordsEnd));
  s.Set("guid_count", std::uint64_t{store.GuidCount});
  s.Set("last_record_size", std::uint64_t{store.LastRecordSize});
  s.Set("guids", DescribeGuids(store));
  s.Set("records", DescribeRecords(store));
  return s;
}

// The enumeration GetNextVariableName gives over the table, with each variable's visible value (the
// copy a read sees).
Json DescribeVariables(NvramStoreTable& table) {
  Json variables = Json::MakeArray();
  std::vector<CHAR16> name(NVAR_MAX_SIZE, 0);
  std::vector<std::uint8_t> data(NVAR_MAX_SIZE);
  EFI_GUID guid{};
  // `name`, `guid` and `cursor` carry the position from one round to the next; the empty name
  // starts the enumeration.
  UINT32 cursor = 0;
  while (true) {
    // The call takes the size by pointer and may change it, so the full capacity, in bytes and not
    // characters, is set again each round.
    UINTN nameSize = name.size() * sizeof(CHAR16);
    if (NvramGetNextVariableName(&nameSize, name.data(), &guid, table.StoreCount, table.Stores, &cursor, false) !=
        EFI_SUCCESS) {
      break;
    }
    Json v = Json::MakeObject();
    v.Set("name", Json::FromUtf16(name.data()));
    std::uint8_t guidBytes[16];
    __builtin_memcpy(guidBytes, &guid, sizeof guidBytes);
    v.Set("guid", GuidToText(guidBytes));
    UINTN nameLength = 0;
    NvramVariableHit visible;
    // If the lookup finds nothing, the entry keeps only its name and guid. DumpAsText uses Find on
    // the other keys for this reason.
    if (NvramFindVariable(&table, nullptr, name.data(), &guid, &nameLength, &visible, nullptr)) {
      UINT32 attributes = 0;
      UINTN size = data.size();
      // `size` goes in as the buffer's capacity and is then used as the length of the data, so
      // HexLower does not print the rest of the buffer.
      const EFI_STATUS s = NvramReadRecordData(visible.Head, nameLength, nullptr, &size, data.data(), visible.Store);
      NvarGetAttributes(visible.Head, visible.Store, &attributes);
      v.Set("store", StoreName(table, visible.StoreIndex));
      v.Set("attributes", attributes);
      v.Set("data", s == EFI_SUCCESS ? Json(HexLower(data.data(), size)) : Json());
    }
    variables.Push(std::move(v));
  }
  return variables;
}

Json DescribeArea(const std::vector<std::uint8_t>& image) {
  // The length test has to come first, as it keeps the signature load inside a short image. Null
  // tells both the caller and DumpAsText that there is no area header.
  if (image.size() < STORE_AREA_OFFSET_SIGNATURE + 4 ||
      LoadLe32(image.data() + STORE_AREA_OFFSET_SIGNATURE) != STORE_AREA_FV_SIGNATURE) {
    return Json();
  }
  Json area = Json::MakeObject();
  area.Set("data_offset", std::uint64_t{StoreAreaDataOffset(image.data(), image.size())});
  area.Set("state", std::uint64_t{StoreAreaState(image.data(), image.size())});
  area.Set("fv_length", LoadLe64(image.data() + STORE_AREA_OFFSET_FV_LENGTH));
  return area;
}

}  // namespace

std::size_t StoreDumpAreaInUse(std::span<const std::uint8_t> flash, std::size_t areaSize, bool backup) {
  // The backup's state is read from the second area, so the image must hold two full areas before
  // it is touched.
  if (!backup || flash.size() < 2 * areaSize) return 0;
  bool backupUsable = false;
  const bool mainPreferred = StoreAreaIsPreferred(StoreAreaState(flash.data(), areaSize),
                                                  StoreAreaState(flash.data() + areaSize, areaSize), &backupUsable);
  // The backup is chosen only if the main area is not preferred and the backup is usable. With
  // areas of 0x20000 bytes that gives 0x20000; if neither serves, the result is 0.
  return mainPreferred || !backupUsable ? 0 : areaSize;
}

Json DescribeStoreImage(DumpRequest request) {
  std::vector<std::uint8_t>& image = request.image;
  const Json area = DescribeArea(image);
  const UINT32 dataOffset = area.IsNull() ? 0 : StoreAreaDataOffset(image.data(), image.size());

  NvramStore live{};
  live.Image = image.data();
  live.ImageSize = image.size();
  // Records begin after the area's data offset plus the file header: an offset of 0x48 and a
  // header of 0x18 bytes would give 0x60. A data offset of 0, as for a bare store image, makes
  // them begin at byte 0.
  live.HeaderSize = dataOffset != 0 ? dataOffset + static_cast<UINT32>(STORE_AREA_FILE_HEADER_SIZE) : 0;
  live.StoreFlags = NVRAM_STORE_NON_VOLATILE;
  // NvramStoreInit gets nothing but the store, so the image, sizes and flags have to be filled in
  // before it.
  NvramStoreInit(&live);
  NvramStore volatileStore{};
  if (request.volatileImage) {
    volatileStore.Image = request.volatileImage->data();
    volatileStore.ImageSize = request.volatileImage->size();
    NvramStoreInit(&volatileStore);
    NvramFindFreeSpace(&volatileStore);
  }
  NvramStoreTable table{};
  NvramStoreTableBuild(&table, request.startupFlags, &live, request.volatileImage ? &volatileStore : nullptr);

  Json out = Json::MakeObject();
  Json imageInfo = Json::MakeObject();
  imageInfo.Set("size", std::uint64_t{image.size()});
  imageInfo.Set("area", area);
  out.Set("image", imageInfo);
  Json stores = Json::MakeArray();
  for (UINT32 i = 0; i < table.StoreCount; ++i) stores.Push(DescribeStore(table, i, image.data()));
  out.Set("stores", stores);
  out.Set("variables", DescribeVariables(table));
  return out;
}

namespace {

std::string Number(const Json& v) { return v.IsNull() ? "-" : std::to_string(v.AsUnsigned()); }

// `width` counts the digits after 0x: 8 with width 2 prints as 0x08, and with width 0 as 0x8.
std::string Hex(const Json& v, int width = 0) {
  if (v.IsNull()) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v.AsUnsigned()));
  return buf;
}

std::string Field(const Json& v) { return v.IsNull() ? "-" : v.IsString() ? v.AsString() : Number(v); }

}  // namespace

std::string DumpAsText(const Json& d) {
  std::string out;
  char line[512];
  const Json& image = d["image"];
  std::snprintf(line, sizeof line, "image: %llu bytes", static_cast<unsigned long long>(image["size"].AsUnsigned()));
  out += line;
  if (image["area"].IsNull()) {
    out += ", bare store image (no area header)\n";
  } else {
    const Json& a = image["area"];
    out += ", area header: data offset " + Hex(a["data_offset"]) + ", state " + Hex(a["state"], 2) + ", FvLength " +
           Hex(a["fv_length"]) + "\n";
  }
  for (const Json& s : d["stores"].AsArray()) {
    out += "\nstore " + s["name"].AsString() + ": flags " + Hex(s["flags"], 2) + ", image at " +
           Hex(s["image_offset"]) + " (" + Number(s["image_size"]) + " bytes), header " + Number(s["header_size"]) +
           ", first record " + Hex(s["first_record"]) + ", records end " + Hex(s["records_end"]) + ", last record " +
           Number(s["last_record_size"]) + " bytes\n";
    out += "  guids (" + Number(s["guid_count"]) + "):";
    std::size_t i = 0;
    for (const Json& g : s["guids"].AsArray()) out += "\n    [" + std::to_string(i++) + "] " + g.AsString();
    out += "\n  records:\n";
    // These widths have to match the row format below. There "0x%-6llx" fills the same 8 columns
    // as "%-8s" here.
    std::snprintf(line, sizeof line, "    %-8s %-6s %-8s %-5s %-9s %s\n", "offset", "size", "next", "flags", "kind",
                  "variable");
    out += line;
    for (const Json& r : s["records"].AsArray()) {
      std::string variable;
      if (r["kind"].AsString() == "variable") {
        variable =
            DisplayText(Field(r["name"])) + "-" + Field(r["guid"]) + " " +
            (r["attributes"].IsNull() ? "-"
                                      : AttributesToText(static_cast<std::uint32_t>(r["attributes"].AsUnsigned()))) +
            " " + Field(r["data_size"]) + " bytes";
      }
      std::snprintf(line, sizeof line, "    0x%-6llx %-6s %-8s 0x%02llx  %-9s %s\n",
                    static_cast<unsigned long long>(r["offset"].AsUnsigned()), Number(r["size"]).c_str(),
                    Hex(r["next"]).c_str(), static_cast<unsigned long long>(r["flags"].AsUnsigned()),
                    r["kind"].AsString().c_str(), variable.c_str());
      out += line;
      // The key is missing for records that are not variables and null for variables without
      // authentication, so both are tested.
      const Json* auth = r.Find("auth");
      if (auth != nullptr && !auth->IsNull()) {
        const std::string stamp = !(*auth)["time_based"].AsBool() ? "count " + Number((*auth)["count"])
                                  : (*auth)["time"].IsNull()      ? std::string("no time stamp")
                                                                  : "time stamp " + (*auth)["time"].AsString();
        out += "             " + stamp + ", key digest " + (*auth)["key_digest"].AsString() + "\n";
      }
    }
  }
  out += "\nvariables:\n";
  for (const Json& v : d["variables"].AsArray()) {
    const Json* attributes = v.Find("attributes");
    const Json* data = v.Find("data");
    out += "  " + DisplayText(v["name"].AsString()) + "-" + v["guid"].AsString() + "  [" +
           Field(v.Find("store") ? (*v.Find("store")) : Json()) + "] " +
           (attributes ? AttributesToText(static_cast<std::uint32_t>(attributes->AsUnsigned())) : "-") + "  " +
           (data != nullptr && data->IsString() ? HexDataForLine(data->AsString(), 6) : "-");
    // The data text may already end its line, so a line break is added only where there is none.
    if (out.back() != '\n') out += "\n";
  }
  return out;
}

}  // namespace tool
