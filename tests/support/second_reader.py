#!/usr/bin/env python3
"""A second, independent reader of the YAML the engine writes.

usage: second_reader.py [--schema SCHEMA] FILE...

For every FILE, one JSON line on standard output:
  {"file": FILE, "value": <what PyYAML's YAML 1.1 safe loader reads>,
   "schemaErrors": [<each violation of SCHEMA (JSON Schema draft 2020-12)>]}
("schemaErrors" only with --schema).
A value JSON cannot carry (a date, a set, bytes) is written as
{"unrepresentable": "<type>: <text>"} so that the comparison fails and says
what the other reader saw. A file that does not parse gives {"error": ...}.
Exits 2 when PyYAML or jsonschema is missing (scripts/bootstrap installs
them).
"""
import json
import math
import sys

try:
    import yaml
    from jsonschema import Draft202012Validator
except ImportError as e:  # pragma: no cover
    print(f"second_reader: {e}; run scripts/bootstrap", file=sys.stderr)
    sys.exit(2)


def plain(value):
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        if math.isnan(value) or math.isinf(value):
            return {"unrepresentable": f"float: {value!r}"}
        return value
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if not isinstance(k, str):
                return {"unrepresentable": f"key {type(k).__name__}: {k!r}"}
            out[k] = plain(v)
        return out
    return {"unrepresentable": f"{type(value).__name__}: {value!r}"}


def main(argv):
    validator = None
    if argv[:1] == ["--schema"] and len(argv) >= 2:
        with open(argv[1], encoding="utf-8") as f:
            validator = Draft202012Validator(json.load(f))
        argv = argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    for name in argv:
        line = {"file": name}
        try:
            with open(name, encoding="utf-8") as f:
                value = yaml.safe_load(f)
        except (yaml.YAMLError, UnicodeDecodeError) as e:
            line["error"] = str(e)
        else:
            line["value"] = plain(value)
            if validator is not None:
                line["schemaErrors"] = [
                    f"{'/'.join(str(p) for p in err.absolute_path)}: {err.message}"
                    for err in validator.iter_errors(value)
                ]
        print(json.dumps(line, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
