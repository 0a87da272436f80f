#!/usr/bin/env bash
# Checks the built plug-in's format and its export and import tables:
#   a PE file of the build's architecture (pei-i386 for Tavik.spi, pei-x86-64 for Tavik.sph);
#   exactly the six functions of the import plug-in interface and the W forms of five of them,
#   by their undecorated names;
#   imports from KERNEL32.dll, ADVAPI32.dll and msvcrt.dll only (no MinGW runtime DLLs, no
#   api-ms-win-crt-* forwarders, which older Windows versions lack).
# usage: check_dll_tables.sh OBJDUMP DLL FORMAT
set -euo pipefail

objdump=$1
dll=$2
format=$3
tables=$("$objdump" -p "$dll")
status=0

if [[ $("$objdump" -f "$dll") == *"file format $format"* ]]; then
  echo "ok: $format"
else
  echo "FAIL: $dll is not $format:"
  "$objdump" -f "$dll"
  status=1
fi

# The name table lists "[Ordinal/Name Pointer] Table" rows: "[   0] GetPicture".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
               inside && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
               inside {inside = 0}' <<<"$tables" | sort)
expected=$(printf '%s\n' ConfigurationDlg GetPictureInfo GetPicture GetPluginInfo GetPreview IsSupported \
  GetPictureInfoW GetPictureW GetPluginInfoW GetPreviewW IsSupportedW | sort)
if [[ $exports != "$expected" ]]; then
  echo "FAIL: exports of $dll are:"
  echo "$exports"
  echo "expected:"
  echo "$expected"
  status=1
else
  echo "ok: exactly the six exports and the five W forms, undecorated"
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
