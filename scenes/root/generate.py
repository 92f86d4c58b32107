#!/usr/bin/env python3
"""Writes the string tables and Info.plist files of this system root.

Run by hand after changing a title; the build never runs it. The four tables
use every form the runner reads: a binary property list, an XML property
list, a UTF-16 text table with a byte-order mark and a UTF-8 text table.
"""
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMEWORKS = os.path.join(HERE, "System", "Library", "PrivateFrameworks")

TITLES = {
    "en": {"Not Now": "Not Now", "Save Password": "Save Password",
           "Cancel": "Cancel", "Close": "Close"},
    "de": {"Not Now": "Nicht jetzt", "Save Password": "Passwort sichern",
           "Cancel": "Abbrechen", "Close": "Schlie\u00dfen"},
}


def text_table(titles, comment):
    lines = [f"/* {comment} */", ""]
    for key, value in titles.items():
        lines.append(f'"{key}" = "{value}";')
    return "\n".join(lines) + "\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def framework(name):
    return os.path.join(FRAMEWORKS, name + ".framework")


def main():
    info = {"CFBundleDevelopmentRegion": "en",
            "CFBundlePackageType": "FMWK"}

    autofill = framework("AutoFillUI")
    write(os.path.join(autofill, "Info.plist"),
          plistlib.dumps(dict(info, CFBundleIdentifier="com.apple.AutoFillUI"),
                         fmt=plistlib.FMT_BINARY))
    write(os.path.join(autofill, "en.lproj", "Localizable.strings"),
          plistlib.dumps(TITLES["en"], fmt=plistlib.FMT_BINARY))
    write(os.path.join(autofill, "de.lproj", "Localizable.strings"),
          text_table(TITLES["de"], "AutoFillUI, German").encode("utf-16"))

    passwords = framework("PasswordManagerUI")
    write(os.path.join(passwords, "Info.plist"),
          plistlib.dumps(
              dict(info, CFBundleIdentifier="com.apple.PasswordManagerUI"),
              fmt=plistlib.FMT_XML))
    write(os.path.join(passwords, "en.lproj", "Localizable.strings"),
          plistlib.dumps(TITLES["en"], fmt=plistlib.FMT_XML))
    write(os.path.join(passwords, "de.lproj", "Localizable.strings"),
          text_table(TITLES["de"], "PasswordManagerUI, German").encode("utf-8"))


if __name__ == "__main__":
    main()
