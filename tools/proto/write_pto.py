#!/usr/bin/python3
"""Writes a protocol file (".pto") from a JSON schema.

    write_pto.py SCHEMA.json OUT.pto

Layout, all little-endian: i32 offset of the entry table; entries (i32 base,
i32 root, i32 unused, zero-terminated name); nodes (i32 base, i32 first
child, i32 next sibling, u16 type, u16 unused, zero-terminated name); the
table of i32 entry offsets ended by 0. Links are relative to the record that
holds them (base 0), 0 meaning none. Entries keep the schema's order.
"""
import json
import struct
import sys

TYPES = {"number": 0x1000, "string": 0x1001, "array": 0x1002, "map": 0x1003}


def messages(schema):
    by_name = {m["name"]: m for m in schema["messages"]}
    for m in schema["messages"]:
        root = m.get("root") or by_name[m["same_as"]]["root"]
        yield m["name"], root


def children(node):
    if node["type"] == "map":
        return node.get("fields", [])
    if node["type"] == "array":
        return [node["element"]]
    return []


def build(schema):
    out = bytearray(b"\0\0\0\0")
    entry_offsets = []

    def put_node(node):
        # The node first, its children after it; links patched once known.
        at = len(out)
        out.extend(struct.pack("<iiiHH", 0, 0, 0, TYPES[node["type"]], 0))
        out.extend(node.get("name", "").encode("utf-8") + b"\0")
        while len(out) % 4:
            out.append(0)
        previous = None
        for k, child in enumerate(children(node)):
            c = put_node(child)
            if k == 0:
                struct.pack_into("<i", out, at + 4, c - at)
            else:
                struct.pack_into("<i", out, previous + 8, c - previous)
            previous = c
        return at

    for name, root in messages(schema):
        at = len(out)
        out.extend(struct.pack("<iii", 0, 0, 0))
        out.extend(name.encode("utf-8") + b"\0")
        while len(out) % 4:
            out.append(0)
        r = put_node(root)
        struct.pack_into("<i", out, at + 4, r - at)
        entry_offsets.append(at)
    table = len(out)
    for e in entry_offsets:
        out.extend(struct.pack("<i", e))
    out.extend(struct.pack("<i", 0))
    struct.pack_into("<i", out, 0, table)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], "wb") as f:
        f.write(build(schema))


if __name__ == "__main__":
    main()
