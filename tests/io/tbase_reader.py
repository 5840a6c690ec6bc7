#!/usr/bin/python3
"""A second, stand-alone reader of the structure-database (tbase) file layout.

It knows nothing of the library: it walks header, attribute area, index, cluster table, cluster
bodies and record directories, checks that they are consistent with each other, and prints what it
found as JSON. Value types of built-in properties cannot be read from the file, so they are given
on the command line (NAME=type, type one of string int bool uint8 double float blob); fields without
a type keep their raw bytes (hex).

usage: tbase_reader.py [--lines FIELD] FILE [NAME=type ...]

With --lines the result is text: "H count capacity data_offset field_count", then
"F name kind flags alloc used" per field, then "R number offset value" per record with the value of
FIELD (from the record or the field's cluster; a backslash and N for none).
"""
import json
import struct
import sys

MAGIC = b"TBASE]\r\n"
FIXED_LEN = {"bool": 4, "int": 4, "float": 4, "uint8": 8, "double": 8}
FLAG_WORDS = ["nocase", "chop", "nospace", "nominus", "tcl", "usedefault", "cluster", "unique",
              "notnull", "unspecified", "nocopy", "norecall", "compress"]


class Bad(Exception):
    pass


def word(buf, off):
    if off + 4 > len(buf):
        raise Bad("word at %d beyond the end (%d)" % (off, len(buf)))
    return struct.unpack_from(">I", buf, off)[0]


def decode_value(vtype, data):
    """One ensemble value of the given type from the XDR bytes; returns (value, bytes used)."""
    if vtype == "string":
        n = struct.unpack_from(">i", data, 0)[0]
        if n == -1:
            return None, 4
        if n < 0 or 4 + n > len(data):
            raise Bad("string length %d does not fit" % n)
        return data[4:4 + n].decode("latin-1"), 4 + ((n + 3) & ~3)
    if vtype in ("int", "bool"):
        return struct.unpack_from(">i", data, 0)[0], 4
    if vtype == "uint8":
        hi, lo = struct.unpack_from(">II", data, 0)
        return "%08x%08x" % (hi, lo), 8
    if vtype == "double":
        return struct.unpack_from(">d", data, 0)[0], 8
    if vtype == "float":
        return struct.unpack_from(">f", data, 0)[0], 4
    if vtype == "blob":
        n = struct.unpack_from(">I", data, 0)[0]
        if 4 + n > len(data):
            raise Bad("counted bytes %d do not fit" % n)
        return {"length": n}, 4 + ((n + 3) & ~3)
    return data.hex(), len(data)


def parse_attributes(area):
    fields, props = [], []
    pos = 0
    while pos < len(area) and area[pos] != 0:
        end = area.find(b"\0", pos)
        if end < 0:
            raise Bad("attribute entry without terminator")
        text = area[pos:end].decode("latin-1")
        pos = end + 1
        if text.startswith("PROP\t"):
            body = text[5:]
            name = None
            for line in body.splitlines():
                parts = line.split()
                if len(parts) >= 2 and parts[0].lower() == "name":
                    name = parts[1]
                    break
            props.append({"name": name, "text": body})
        elif text.startswith("FIELD\t"):
            cols = text[6:].rstrip("\n").split("\t")
            if len(cols) < 3:
                raise Bad("short FIELD entry %r" % text)
            flags = int(cols[2])
            fields.append({"name": cols[0], "kind": int(cols[1]), "flags": flags,
                           "extra": cols[3] if len(cols) > 3 else "",
                           "flagwords": [w for i, w in enumerate(FLAG_WORDS) if flags >> i & 1]})
        else:
            raise Bad("unknown attribute entry %r" % text[:20])
    used = pos
    if any(area[used:]):
        raise Bad("attribute padding is not NUL")
    return fields, props, used


def read(path, types):
    with open(path, "rb") as f:
        buf = f.read()
    if buf[:8] != MAGIC:
        raise Bad("no magic")
    version, nrec, asize, isize = (word(buf, 8 + 4 * i) for i in range(4))
    if asize % 4 or isize % 4:
        raise Bad("area sizes not multiples of 4")
    idx_off = 24 + asize
    ctab_off = idx_off + isize
    if ctab_off > len(buf):
        raise Bad("areas beyond the end of the file")
    fields, props, used = parse_attributes(buf[24:idx_off])
    capacity = isize // 4
    if nrec + 1 > capacity:
        raise Bad("record count %d does not fit the index (%d)" % (nrec, capacity))
    index = [word(buf, idx_off + 4 * i) for i in range(nrec + 1)]
    if any(word(buf, idx_off + 4 * i) for i in range(nrec + 1, capacity)):
        raise Bad("unused index entries are not zero")
    pos = ctab_off + 8 * len(fields)
    for fd in fields:
        fd["alloc"] = word(buf, ctab_off + 8 * fields.index(fd))
        fd["used"] = word(buf, ctab_off + 8 * fields.index(fd) + 4)
        if fd["alloc"]:
            fd["body"] = pos
            if fd["used"] > fd["alloc"]:
                raise Bad("field %s uses more than its allocation" % fd["name"])
            pos += fd["alloc"]
    data_off = pos
    if index[0] != data_off:
        raise Bad("first record at %d, data start at %d" % (index[0], data_off))
    if index[-1] != len(buf):
        raise Bad("end entry %d, file length %d" % (index[-1], len(buf)))
    nf = len(fields)
    dirlen = (1 + 5 * nf + 3) & ~3
    records = []
    for r in range(nrec):
        off, nxt = index[r], index[r + 1]
        if nxt < off + dirlen:
            raise Bad("record %d shorter than its directory" % (r + 1))
        rec = {"offset": off, "deleted": bool(buf[off] & 2), "fields": {}}
        start = 0
        for i, fd in enumerate(fields):
            flag = buf[off + 1 + 5 * i]
            end = word(buf, off + 2 + 5 * i)
            if end < start:
                raise Bad("record %d field %s ends before it starts" % (r + 1, fd["name"]))
            data = buf[off + dirlen + start:off + dirlen + end]
            entry = {"flag": flag, "length": end - start}
            t = types.get(fd["name"], "blob" if fd["kind"] == 2 else None)
            if not flag & 1 and not flag & 2 and t and data:
                val, n = decode_value(t, data)
                if n != len(data):
                    raise Bad("record %d field %s: %d bytes, value used %d" % (r + 1, fd["name"], len(data), n))
                entry["value"] = val
            elif t == "bool" and not flag & 1:
                entry["value"] = 1 if flag & 8 else 0
            rec["fields"][fd["name"]] = entry
            start = end
        # records deleted between live ones stay in the file until it is reorganised
        if off + dirlen + start > nxt:
            raise Bad("record %d: directory says %d bytes, index %d" % (r + 1, dirlen + start, nxt - off))
        rec["gap"] = nxt - off - dirlen - start
        records.append(rec)
    for fd in fields:
        if not fd["alloc"]:
            continue
        t = types.get(fd["name"])
        body = buf[fd["body"]:fd["body"] + fd["used"]]
        items = []
        p = 0
        while p < len(body):
            if t in FIXED_LEN:
                flag = body[p]
                n = 0 if t == "bool" else FIXED_LEN[t]
                data = body[p + 1:p + 1 + n]
                p += 1 + n
            else:
                n = word(body, p)
                flag = body[p + 4]
                data = body[p + 5:p + 5 + n]
                p += 5 + n
            item = {"flag": flag}
            if t == "bool":
                item["value"] = 1 if flag & 8 else 0
            elif not flag & 1 and t:
                item["value"] = decode_value(t, data)[0]
            items.append(item)
        if p != len(body):
            raise Bad("cluster of %s: items overrun the used length" % fd["name"])
        fd["items"] = items
    return {"version": version, "count": nrec, "attribute_size": asize, "attribute_used": used,
            "index_capacity": capacity, "data_offset": data_off, "index": index,
            "fields": fields, "props": props, "records": records}


def lines(out, field):
    print("H %d %d %d %d" % (out["count"], out["index_capacity"], out["data_offset"], len(out["fields"])))
    items = None
    for fd in out["fields"]:
        print("F %s %d %d %d %d" % (fd["name"], fd["kind"], fd["flags"], fd["alloc"], fd["used"]))
        if fd["name"] == field and fd["alloc"]:
            items = fd["items"]
    for i, rec in enumerate(out["records"]):
        entry = rec["fields"].get(field, {})
        if entry.get("flag", 1) & 2 and items is not None and i < len(items):
            entry = items[i]
        value = entry.get("value")
        print("R %d %d %s" % (i + 1, rec["offset"], "\\N" if value is None else value))


def main(argv):
    field = None
    if len(argv) > 2 and argv[1] == "--lines":
        field = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    types = dict(a.split("=", 1) for a in argv[2:])
    try:
        out = read(argv[1], types)
    except (Bad, struct.error) as e:
        print("tbase_reader: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    if field:
        lines(out, field)
    else:
        json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
