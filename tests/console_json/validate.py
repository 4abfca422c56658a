#!/usr/bin/env python3
"""Checks that a file holds exactly one JSON document, valid against the schema its "schema"
member names (console/schemas/<name>-<N>.schema.json). Exit 0 when it is, 1 with the reason."""
import json
import sys

import jsonschema

schema_dir, document_path = sys.argv[1], sys.argv[2]
try:
    with open(document_path, encoding="ascii") as f:
        document = json.load(f)  # fails on anything after the one document
    name, version = document["schema"].split("/")
    with open(f"{schema_dir}/{name}-{version}.schema.json", encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
except Exception as e:  # the reason is the test's message
    print(f"{document_path}: {type(e).__name__}: {e}")
    sys.exit(1)
