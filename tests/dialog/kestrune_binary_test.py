#!/usr/bin/env python3
"""The dialog library as built (Kestrune.DLL, Kestrune64.DLL): its two exports, the system DLLs it
imports, its version entries, which name the library's own file."""

import argparse
import os
import re
import subprocess
import sys
import unittest

ARGS = None
# The system DLLs the library may import: the dialog and message boxes (user32), the C runtime
# (msvcrt), the colour chooser for the background colour (comdlg32) and the brush that paints
# its swatch (gdi32). Every one ships with Windows; nothing else may be needed beside the plug-in.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "comdlg32.dll", "gdi32.dll"}


def objdump():
    return subprocess.run([ARGS.objdump, "-p", ARGS.dll], check=True, capture_output=True,
                          text=True).stdout


def version_value(data, key):
    """The value of a StringFileInfo entry: the UTF-16 key, its NUL, padding to 4 bytes, the
    UTF-16 value up to its NUL."""
    pattern = re.escape((key + "\0").encode("utf-16-le")) + rb"(?:\0\0)?((?:[^\0].|\0[^\0])*?)\0\0"
    match = re.search(pattern, data, re.DOTALL)
    return match.group(1).decode("utf-16-le") if match else None


class KestruneBinaryTest(unittest.TestCase):
    def test_exports_only_the_dialog_and_about_functions_undecorated(self):
        table = objdump().split("[Ordinal/Name Pointer] Table")[1].split("\n\n")[0]
        self.assertEqual(sorted(re.findall(r"\[\s*\d+\]\s+(\S+)", table)),
                         ["SetTavik_About_Show", "SetTavik_Dialog_Show"])

    def test_imports_only_system_dlls(self):
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump())}
        self.assertTrue(imported, "no import table found")
        self.assertLessEqual(imported, SYSTEM_DLLS)

    def test_version_entries(self):
        with open(ARGS.dll, "rb") as file:
            data = file.read()
        expected = {
            "FileDescription": "Settings dialog of the Susie Plug-In for PNG",
            "ProductName": "Susie Plug-in",
            "InternalName": os.path.basename(ARGS.dll),
            "OriginalFilename": os.path.basename(ARGS.dll),
            "FileVersion": ARGS.version,
            "ProductVersion": ARGS.version,
        }
        for key, value in expected.items():
            with self.subTest(key):
                self.assertEqual(version_value(data, key), value)
        # US English, code page 1252.
        self.assertIn("040904E4".encode("utf-16-le"), data)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True, help="the project version")
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
