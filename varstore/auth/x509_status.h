// Why a certificate was refused. Every certificate reader answers X509_OK (0) or one of the
// negative reasons below; a caller that needs only yes or no tests for a value below zero.
#pragma once

#include "platform/efi_types.h"

enum X509Status : INT32 {
  X509_OK = 0,
  X509_ERR_TRUNCATED = -1,               // identifier or length octets missing, or content beyond the bytes given
  X509_ERR_LENGTH_FORM = -2,             // length octet 0xFF, or more than four length octets
  X509_ERR_BOOLEAN = -3,                 // a BOOLEAN that is not one byte of 0x00 or 0xFF
  X509_ERR_UNEXPECTED_ELEMENT = -4,      // an element of another class or tag than the structure has there
  X509_ERR_OID = -5,                     // an empty OBJECT IDENTIFIER, a cut-off subidentifier, or more than 20 arcs
  X509_ERR_VERSION = -6,                 // the version is not a one-byte INTEGER of at most 2
  X509_ERR_SERIAL = -7,                  // a serialNumber of 0 or more than 20 bytes
  X509_ERR_NAME_ATTRIBUTES = -8,         // more than 20 recognised attributes in one Name
  X509_ERR_TIME = -9,                    // a validity time that is not a date
  X509_ERR_EMPTY_BIT_STRING = -10,       // a BIT STRING without its unused-bits octet
  X509_ERR_CRITICAL_FALSE = -11,         // an extension that spells out critical = FALSE, which DER leaves out
  X509_ERR_EXTENSIONS_VERSION = -12,     // extensions in a certificate whose version is not 3
  X509_ERR_SIGNATURE_UNUSED_BITS = -13,  // a signatureValue whose last octet has unused bits
  X509_ERR_ARENA = -14,                  // the parse arena is absent or full
};
