#!/usr/bin/python3
"""Reads an aq_record recording with the avro package's DataFileReader and
prints one tab-separated line per message, as `aq_replay --list` does:
arrival, address, message-id, correlation-id, creation-time, content type,
body size. Fails when a record lacks a field or the file does not read whole.

usage: read_recording.py FILE
"""
import sys

import avro.datafile
import avro.io

FIELDS = ("arrivalTime", "address", "messageId", "correlationId", "creationTime", "contentType",
          "body")


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) == 2 else 2)
    with open(sys.argv[1], "rb") as f, avro.datafile.DataFileReader(f, avro.io.DatumReader()) as r:
        for record in r:
            missing = [name for name in FIELDS if name not in record]
            if missing:
                sys.exit("a record lacks " + ", ".join(missing))
            print("\t".join(str(record[name]) for name in FIELDS[:-1]) + "\t%d" % len(record["body"]))


if __name__ == "__main__":
    main()
