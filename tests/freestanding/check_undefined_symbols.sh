#!/usr/bin/env bash
# Links the freestanding driver objects in thought: every symbol they need that none of them
# defines must be one of the four memory functions a firmware build provides.
# Usage: check_undefined_symbols.sh [--expect-violation] NM OBJECT...
set -euo pipefail
expect_violation=0
if [ "${1:-}" = "--expect-violation" ]; then expect_violation=1; shift; fi
nm_tool=$1; shift
[ "$#" -gt 0 ] || { echo "no objects given" >&2; exit 2; }

symbols=$(mktemp)
trap 'rm -f "$symbols"' EXIT
# A missing or unreadable object must fail the check, never pass it silently.
"$nm_tool" --format=posix "$@" > "$symbols"

needed=$(awk '$2 ~ /^[Uw]$/ {print $1}' "$symbols" | sort -u)
defined=$(awk 'NF >= 2 && $2 !~ /^[Uw]$/ && $1 !~ /:$/ {print $1}' "$symbols" | sort -u)
violations=$(comm -23 <(printf '%s\n' "$needed") <(printf '%s\n' "$defined") \
  | grep -vxE 'memcpy|memmove|memset|memcmp|' || true)

if [ "$expect_violation" = 1 ]; then
  if [ -n "$violations" ]; then echo "violation caught: $violations"; exit 0; fi
  echo "the check let a forbidden symbol through" >&2; exit 1
fi
if [ -n "$violations" ]; then
  echo "driver objects need symbols a freestanding SMM image does not have:" >&2
  echo "$violations" >&2
  exit 1
fi
echo "driver objects ($# files) need only memcpy, memmove, memset and memcmp"
