#!/usr/bin/env python3
"""Builds the vendor database blob ("OUI1") from the IEEE registry files.

    vendor_blob.py <output> <MA-S csv> <MA-M csv> <MA-L csv>

Each csv is a registry file as the IEEE publishes it (Registry, Assignment,
Organization Name, Organization Address). Buckets are written longest prefix
first; keys are sorted and unique (a repeated assignment keeps its first
line); every name offset lies inside the name area.
"""
import csv
import os
import struct
import sys
import time

HEADER_SIZE = 30
INDEX_HEADER_SIZE = 16
DIRECTORY_ENTRY_SIZE = 12
BUCKET_HEADER_SIZE = 16
MAX_NAME_BYTES = 255


def read_registry(path, hex_digits):
    entries = {}
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        next(reader, None)
        for row in reader:
            if len(row) < 3:
                continue
            assignment = row[1].strip().upper()
            if len(assignment) != hex_digits:
                continue
            try:
                key = int(assignment, 16)
            except ValueError:
                continue
            name = " ".join(row[2].split()).encode("utf-8")
            entries.setdefault(key, name)
    return entries


def cut_name(name):
    if len(name) <= MAX_NAME_BYTES:
        return name
    cut = MAX_NAME_BYTES
    while cut > 0 and (name[cut] & 0xC0) == 0x80:
        cut -= 1
    return name[:cut]


def build(registries, build_time):
    # registries: list of (bits, {key: name}) in directory order.
    names = bytearray()
    name_offsets = []
    offset_of_name = {}
    buckets = []
    for bits, entries in registries:
        keys = sorted(entries)
        values = []
        for key in keys:
            name = cut_name(entries[key])
            if name not in offset_of_name:
                offset_of_name[name] = len(names)
                names += name + b"\0"
            values.append(len(name_offsets))
            name_offsets.append(offset_of_name[name])
        buckets.append((bits, keys, values))
    count = len(name_offsets)
    width = 1 if count <= 0x100 else 2 if count <= 0x10000 else 4
    value_format = {1: "B", 2: "H", 4: "I"}[width]

    index_offset = HEADER_SIZE
    index = struct.pack("<IIB7x", len(names), count, 4)
    index += struct.pack("<%dI" % count, *name_offsets) + bytes(names)
    directory_offset = index_offset + len(index)
    bucket_offset = directory_offset + DIRECTORY_ENTRY_SIZE * len(buckets)

    directory = bytearray()
    bucket_area = bytearray()
    for bits, keys, values in buckets:
        key_bytes = (bits + 7) // 8
        offset = bucket_offset + len(bucket_area)
        directory += struct.pack("<BBIIH", bits, key_bytes, len(keys), offset, 0)
        key_array = b"".join(k.to_bytes(key_bytes, "big") for k in keys)
        value_array = struct.pack("<%d%s" % (len(values), value_format), *values)
        bucket_area += struct.pack("<BBBxIII", bits, key_bytes, width, len(keys),
                                   BUCKET_HEADER_SIZE, BUCKET_HEADER_SIZE + len(key_array))
        bucket_area += key_array + value_array

    total = bucket_offset + len(bucket_area)
    header = b"OUI1" + struct.pack("<BBHIIBBIII", 0, 0, 0, build_time, count, len(buckets), width,
                                   directory_offset, index_offset, total)
    blob = header + index + bytes(directory) + bytes(bucket_area)
    assert len(header) == HEADER_SIZE and len(blob) == total
    return blob


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    out, mas, mam, mal = sys.argv[1:]
    registries = [(36, read_registry(mas, 9)), (28, read_registry(mam, 7)), (24, read_registry(mal, 6))]
    build_time = int(time.time())
    # A reproducible build sets SOURCE_DATE_EPOCH.
    if "SOURCE_DATE_EPOCH" in os.environ:
        build_time = int(os.environ["SOURCE_DATE_EPOCH"])
    blob = build(registries, build_time & 0xFFFFFFFF)
    with open(out, "wb") as f:
        f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main())
