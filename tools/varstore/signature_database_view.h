// What a key database (PK, KEK, db, dbx, dbt, dbr) holds, as efi-readvar shows it: each
// signature list with its type by name, and each entry with its owner and, for an X.509
// certificate, the subject's common name and organisation and the SHA-256 fingerprint of the
// DER; for a hash its value in hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/varstore/json.h"

namespace tool {

struct SignatureDatabaseView {
  // [{"type", "type_guid", "entries": [...]}]: an X.509 entry is {"owner", "subject_cn",
  // "subject_o", "sha256"} (null for a part the certificate lacks, and "malformed" instead of
  // the three when the DER does not parse), a hash {"owner", "hash"}, anything else
  // {"owner", "data"}.
  Json lists;
  // Where the walk stopped and why; empty when every byte belonged to a whole list.
  std::string malformed;
  std::string text;  // the human form, indented under the variable's line
};

SignatureDatabaseView SignatureDatabaseRead(const std::vector<std::uint8_t>& value);

}  // namespace tool
