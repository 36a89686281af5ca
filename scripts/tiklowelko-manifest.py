#!/usr/bin/env python3
"""Rewrites apps/tiklowelko/TikloWelko.app/Resources.manifest: every resource file of the setup
app's bundle with its size in bytes. The app's tests check the bundle against it."""
import os
import sys
from xml.sax.saxutils import escape

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "tiklowelko", "TikloWelko.app")
files = sorted(
    os.path.relpath(os.path.join(folder, name), root)
    for folder, _, names in os.walk(root)
    for name in names
    if name != "Resources.manifest"
)
body = "".join("\t<key>%s</key>\n\t<integer>%d</integer>\n" % (escape(f), os.path.getsize(os.path.join(root, f))) for f in files)
with open(os.path.join(root, "Resources.manifest"), "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n' + body + "</dict>\n</plist>\n")
sys.exit(0)
