#!/usr/bin/env bash
# Checks the export and import tables of the built plug-in:
#   exactly the six functions of the import plug-in interface, by their undecorated names;
#   imports from KERNEL32.dll, ADVAPI32.dll and msvcrt.dll only (no MinGW runtime DLLs, no
#   api-ms-win-crt-* forwarders, which older Windows versions lack).
# usage: check_dll_tables.sh OBJDUMP DLL
set -euo pipefail

objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")
status=0

# The name table lists "[Ordinal/Name Pointer] Table" rows: "[   0] GetPicture".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
               inside && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
               inside {inside = 0}' <<<"$tables" | sort)
expected=$(printf '%s\n' ConfigurationDlg GetPictureInfo GetPicture GetPluginInfo GetPreview IsSupported | sort)
if [[ $exports != "$expected" ]]; then
  echo "FAIL: exports of $dll are:"
  echo "$exports"
  echo "expected:"
  echo "$expected"
  status=1
else
  echo "ok: exactly the six exports, undecorated"
fi

imports=$(awk '/DLL Name:/ {print $3}' <<<"$tables" | sort -u)
unexpected=$(grep -vixE 'KERNEL32\.dll|ADVAPI32\.dll|msvcrt\.dll' <<<"$imports" || true)
if [[ -n $unexpected ]]; then
  echo "FAIL: $dll imports from"
  echo "$unexpected"
  status=1
else
  echo "ok: imports only from $(tr '\n' ' ' <<<"$imports")"
fi
exit $status
