/*
 * Reads a distinguished name and keeps selected attributes as NUL-terminated copies in the parse
 * arena. X509ReadName steps through the SETs of the name, takes the type and value of the first
 * pair in each, and gives them to KeepAttribute, which stores an e-mail address apart and appends
 * known types to the attribute array. The name is not cleared first, so it must arrive zeroed.
 */
#include "varstore/auth/x509_name.h"

namespace {

constexpr UINT32 ATTRIBUTE_TYPE_ARCS[] = {2, 5, 4};
constexpr UINT32 DOMAIN_COMPONENT_ARCS[] = {0, 9, 2342, 19200300, 100, 1, 25};
constexpr UINT32 EMAIL_ADDRESS_ARCS[] = {1, 2, 840, 113549, 1, 9, 1};

struct AttributeType {
  UINT32 LastArc;  // of 2.5.4.x
  UINT32 Code;
};
constexpr AttributeType ATTRIBUTE_TYPES[] = {
    {3, X509_ATTRIBUTE_COMMON_NAME},   {6, X509_ATTRIBUTE_COUNTRY},
    {7, X509_ATTRIBUTE_LOCALITY},      {8, X509_ATTRIBUTE_STATE_OR_PROVINCE},
    {10, X509_ATTRIBUTE_ORGANIZATION}, {11, X509_ATTRIBUTE_ORGANIZATIONAL_UNIT},
};

// 0 for a type the name does not keep.
UINT32 AttributeCode(const DerOid* oid) {
  // Tested first because this identifier has seven arcs and would fail the four-arc test below.
  if (DerOidIs(oid, DOMAIN_COMPONENT_ARCS, 7)) return X509_ATTRIBUTE_DOMAIN_COMPONENT;
  if (oid->Count != 4 || !DerOidHasPrefix(oid, ATTRIBUTE_TYPE_ARCS, 3)) return 0;
  for (const AttributeType& type : ATTRIBUTE_TYPES) {
    if (oid->Arcs[3] == type.LastArc) return type.Code;
  }
  return 0;
}

// A NUL-terminated copy of `value` in the arena; with `dropZeros`, its 0x00 bytes left out.
CHAR8* CopyValue(ParseArena* arena, const DerElement* value, bool dropZeros) {
  UINTN kept = value->Length;
  if (dropZeros) {
    // This count must use the same test as the copy loop, or the copy would not fit its
    // allocation. The two-byte characters 00 41 00 42 give kept = 2, three bytes allocated and the
    // text "AB".
    kept = 0;
    for (UINT32 i = 0; i < value->Length; ++i) kept += value->Content[i] != 0 ? 1 : 0;
  }
  auto* copy = static_cast<CHAR8*>(ParseArenaAlloc(arena, kept + 1));
  if (copy == nullptr) return nullptr;
  UINTN at = 0;
  for (UINT32 i = 0; i < value->Length; ++i) {
    if (!dropZeros || value->Content[i] != 0) copy[at++] = static_cast<CHAR8>(value->Content[i]);
  }
  copy[at] = '\0';
  return copy;
}

X509Status KeepAttribute(ParseArena* arena, const DerOid* type, const DerElement* value, X509Name* name) {
  if (DerOidIs(type, EMAIL_ADDRESS_ARCS, 7)) {
    // A later e-mail address replaces the earlier one, whose copy is given back first. If the new
    // copy fails, Email becomes null rather than pointing at the freed one.
    ParseArenaFree(arena, const_cast<CHAR8*>(name->Email));
    name->Email = CopyValue(arena, value, false);
    return name->Email != nullptr ? X509_OK : X509_ERR_ARENA;
  }
  const UINT32 code = AttributeCode(type);
  if (code == 0) return X509_OK;
  // Checked before copying and indexing. Only kept attributes use up places; e-mail addresses and
  // unknown types do not.
  if (name->Count == X509_NAME_MAX_ATTRIBUTES) return X509_ERR_NAME_ATTRIBUTES;
  const CHAR8* copy = CopyValue(arena, value, true);
  if (copy == nullptr) return X509_ERR_ARENA;
  name->Attributes[name->Count++] = X509NameAttribute{code, copy};
  return X509_OK;
}

}  // namespace

X509Status X509ReadName(ParseArena* arena, const UINT8* data, UINTN size, X509Name* name, const UINT8** next) {
  DerElement sequence;
  X509Status status = DerReadUniversal(data, size, DER_TAG_SEQUENCE, &sequence);
  if (status != X509_OK) return status;
  const UINT8* at = sequence.Content;
  const UINT8* const end = DerElementEnd(&sequence);
  // An empty name is valid: the loop does not run and Count stays as it was.
  while (at < end) {
    DerElement set;
    DerElement pair;
    DerElement typeElement;
    DerElement value;
    DerOid type;
    const UINT8* valueAt = nullptr;
    status = DerReadUniversal(at, static_cast<UINTN>(end - at), DER_TAG_SET, &set);
    if (status == X509_OK) status = DerReadUniversal(set.Content, set.Length, DER_TAG_SEQUENCE, &pair);
    if (status == X509_OK) status = DerReadElement(pair.Content, pair.Length, &typeElement);
    if (status == X509_OK) status = DerReadOid(&typeElement, &type, &valueAt);
    if (status == X509_OK) {
      // The room for the value ends with its pair, not with the whole name.
      status = DerReadElement(valueAt, static_cast<UINTN>(DerElementEnd(&pair) - valueAt), &value);
    }
    // Any universal type is accepted, since names use several string types; the tag is not kept.
    if (status == X509_OK && value.Class != DER_CLASS_UNIVERSAL) status = X509_ERR_UNEXPECTED_ELEMENT;
    if (status == X509_OK) status = KeepAttribute(arena, &type, &value, name);
    if (status != X509_OK) return status;
    // Continues behind the whole SET, not behind the pair just read.
    at = DerElementEnd(&set);
  }
  *next = end;
  return X509_OK;
}
