#!/usr/bin/env python3
"""Reads TOML files with Python's standard tomllib and writes what it made of each as JSON.

Usage: toml_reference.py OUTPUT.json FILE...
OUTPUT.json maps each FILE (as given) to {"ok": true, "value": ...} or
{"ok": false, "error": "..."}. Exits with 3 when this Python has no tomllib.
"""
import json
import sys

try:
    import tomllib
except ImportError:
    sys.exit(3)


def main():
    results = {}
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            try:
                results[path] = {"ok": True, "value": tomllib.load(f)}
            except tomllib.TOMLDecodeError as e:
                results[path] = {"ok": False, "error": str(e)}
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(results, out, ensure_ascii=True)


main()
