#!/usr/bin/python3
"""Reads a dataset archive back with Python's own zlib and tarfile modules
and prints what it holds as one JSON object, so that the C++ suite checks
the archive against an independent reader.

usage: read_archive.py ARCHIVE OUT_DIR
Each member's data is written to OUT_DIR/<index>; the JSON describes the
gzip framing, the raw header fields of every member (and of a long-name
header before it) and how the tar stream ends."""
import json
import sys
import tarfile
import zlib
import io


def raw_fields(block):
    return {
        "name": block[0:100].hex(),
        "mode": block[100:108].hex(),
        "uid": block[108:116].hex(),
        "gid": block[116:124].hex(),
        "size": block[124:136].hex(),
        "mtime": block[136:148].hex(),
        "type": block[156:157].hex(),
        "magic": block[257:265].hex(),
        "uname": block[265:297].hex(),
        "gname": block[297:329].hex(),
    }


def main():
    path, out_dir = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    inflater = zlib.decompressobj(wbits=31)
    raw = inflater.decompress(data) + inflater.flush()
    report = {
        "gzip_header": data[:10].hex(),
        "single_member": inflater.eof and inflater.unused_data == b"",
        "stream_length": len(raw),
        "members": [],
    }
    end = 0
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as tar:
        for index, info in enumerate(tar):
            header = raw[info.offset_data - 512:info.offset_data]
            member = {
                "name": info.name,
                "size": info.size,
                "mode": info.mode,
                "mtime": info.mtime,
                "uid": info.uid,
                "gid": info.gid,
                "raw": raw_fields(header),
                "extension": None,
            }
            if info.offset != info.offset_data - 512:
                ext = raw[info.offset:info.offset + 512]
                member["extension"] = {
                    "name": ext[0:100].rstrip(b"\0").decode(),
                    "type": ext[156:157].decode(),
                }
            with open(f"{out_dir}/{index}", "wb") as out:
                out.write(raw[info.offset_data:info.offset_data + info.size])
            end = info.offset_data + (info.size + 511) // 512 * 512
            report["members"].append(member)
    report["ends_with_two_zero_blocks"] = (
        len(raw) == end + 1024 and raw[end:] == b"\0" * 1024)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
