#!/usr/bin/env bash
# The kernel tables of another build against the native build's (colour_tables.cpp): the lines
# of the native program and of COMMAND (the same program built for another target, run under
# Wine where it is a Windows one) must be equal.
#   colour_tables.sh NATIVE_PROGRAM COMMAND...
# Ends with the line "N passed, N failed".
set -uo pipefail

native=$1
shift
if [[ ! -x $native ]]; then
  echo "colour_tables: $native is missing: build the native tree first (scripts/build.sh)"
  echo "0 passed, 1 failed"
  exit 1
fi
expected=$("$native")
actual=$("$@" | tr -d '\r')
if [[ $expected == "$actual" ]]; then
  echo "$actual"
  echo "1 passed, 0 failed"
  exit 0
fi
diff <(echo "$expected") <(echo "$actual")
echo "0 passed, 1 failed"
exit 1
