#!/usr/bin/env python3
"""Checks erase records: each against the schema, and its sha256 against its own text.
Usage: check_record.py SCHEMA RECORD...; exit status 0 when every record passes."""
import hashlib
import json
import re
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1]))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for path in sys.argv[2:]:
        text = open(path, encoding="ascii").read()
        for error in validator.iter_errors(json.loads(text)):
            print(f"{path}: {error.json_path}: {error.message}")
            bad += 1
        m = re.search(r',\n  "sha256": "([0-9a-f]{64})"\n}\n$', text)
        if not m:
            print(f"{path}: the sha256 member does not end the record")
            bad += 1
            continue
        without = text[: m.start()] + "\n}\n"
        if hashlib.sha256(without.encode("ascii")).hexdigest() != m.group(1):
            print(f"{path}: sha256 does not match the record")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
