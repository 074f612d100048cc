#!/usr/bin/env python3
"""pass_persist helper for snmpd in the SNMP tests.

    snmp_pass_persist.py BASE types    values of types that snmpd's override lines cannot make
    snmp_pass_persist.py BASE COUNT    BASE.1 .. BASE.COUNT, INTEGER i at BASE.i
"""
import bisect
import sys

base = sys.argv[1].rstrip(".")
mode = sys.argv[2]

if mode == "types":
    rows = [
        ((1,), "counter64", "18446744073709551615"),
        ((2,), "ipaddress", "10.1.2.3"),
        ((3,), "gauge", "4294967295"),
        ((4,), "octet", "DE AD BE EF"),
    ]
else:
    rows = [((i,), "integer", str(i)) for i in range(1, int(mode) + 1)]

keys = [r[0] for r in rows]
prefix = tuple(int(x) for x in base.strip(".").split("."))


def suffix_of(oid_text):
    parts = tuple(int(x) for x in oid_text.strip().strip(".").split(".") if x)
    return parts


def answer(row):
    oid = "." + ".".join(str(x) for x in prefix + row[0])
    return f"{oid}\n{row[1]}\n{row[2]}\n"


def main():
    out = sys.stdout
    for line in sys.stdin:
        command = line.strip()
        if command == "PING":
            out.write("PONG\n")
        elif command in ("get", "getnext"):
            oid = suffix_of(sys.stdin.readline())
            if oid[: len(prefix)] != prefix and not (command == "getnext" and oid < prefix):
                out.write("NONE\n")
            else:
                rest = oid[len(prefix):] if oid[: len(prefix)] == prefix else ()
                if command == "get":
                    i = bisect.bisect_left(keys, rest)
                    found = i < len(keys) and keys[i] == rest
                    out.write(answer(rows[i]) if found else "NONE\n")
                else:
                    i = bisect.bisect_right(keys, rest) if rest else 0
                    out.write(answer(rows[i]) if i < len(rows) else "NONE\n")
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        elif command == "":
            break
        else:
            out.write("NONE\n")
        out.flush()


main()
