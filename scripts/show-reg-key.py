#!/usr/bin/env python3
"""show-reg-key.py REGFILE KEY: prints one key of a registry editor export
(UTF-16LE with a byte-order mark) with REG_EXPAND_SZ values decoded, so the
main job's output reads as text."""
import sys


def logical_lines(text):
    """Joins the editor's continuation lines (a trailing backslash)."""
    pending = ""
    for line in text.splitlines():
        if pending:
            line = pending + line.strip()
            pending = ""
        if line.endswith("\\") and "=hex" in line:
            pending = line[:-1]
            continue
        yield line


def show(line):
    name, _, value = line.partition("=")
    if value.startswith("hex(2):"):
        data = bytes(int(b, 16) for b in value[len("hex(2):"):].split(",") if b)
        text = data.decode("utf-16-le").rstrip("\0")
        return f'{name}=(REG_EXPAND_SZ) "{text}"'
    return line


def main():
    path, key = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        text = f.read().decode("utf-16")
    print(f"    [{key}]")
    inside = False
    for line in logical_lines(text):
        if line.startswith("["):
            inside = line == f"[{key}]"
            continue
        if inside and line.strip():
            print("      " + show(line))


if __name__ == "__main__":
    main()
