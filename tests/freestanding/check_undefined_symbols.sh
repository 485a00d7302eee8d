#!/usr/bin/env bash
# Lists the undefined symbols of freestanding driver objects and fails if any is not one
# of the four memory functions a firmware build provides.
# Usage: check_undefined_symbols.sh [--expect-violation] NM OBJECT...
set -euo pipefail
expect_violation=0
if [ "${1:-}" = "--expect-violation" ]; then expect_violation=1; shift; fi
nm_tool=$1; shift
[ "$#" -gt 0 ] || { echo "no objects given" >&2; exit 2; }

violations=$("$nm_tool" --undefined-only --format=posix "$@" 2>/dev/null \
  | awk 'NF >= 2 && $NF != ":" && $2 ~ /^[Uw]$/ {print $1}' \
  | grep -vxE 'memcpy|memmove|memset|memcmp' | sort -u || true)

if [ "$expect_violation" = 1 ]; then
  if [ -n "$violations" ]; then echo "violation caught: $violations"; exit 0; fi
  echo "the check let a forbidden symbol through" >&2; exit 1
fi
if [ -n "$violations" ]; then
  echo "driver objects need symbols a freestanding SMM image does not have:" >&2
  echo "$violations" >&2
  exit 1
fi
echo "driver objects need only memcpy, memmove, memset and memcmp"
