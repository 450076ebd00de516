"""The published schema of the report: every key described, every object closed, and
reports that stray from the shape turned away."""

import copy
import json
import subprocess

import jsonschema
import pytest

from babe_files import flash_file, loader_file, pattern
from runs import REPORT_SHAPE, SCHEMA


def test_every_key_is_described_and_every_object_closed():
    def walk(schema, where):
        assert "description" in schema, where
        if "properties" in schema:
            assert schema.get("additionalProperties") is False, where
            assert schema.get("required") == list(schema["properties"]), where
            for key, inner in schema["properties"].items():
                walk(inner, f"{where}.{key}")
        if "items" in schema:
            walk(schema["items"], f"{where}[]")
    for name, inner in SCHEMA["$defs"].items():
        walk(inner, name)


def _report(cli, tmp_path, data, loader):
    path = tmp_path / ("in.ldr" if loader else "in.mbn")
    path.write_bytes(data)
    result = subprocess.run([cli, "--map", "--json", *(["--loader"] if loader else []), "--",
                             path], capture_output=True, check=False)
    return json.loads(result.stdout)


def _renamed(report, old, new):
    return {new if key == old else key: value for key, value in report.items()}


STRAYS = [
    # name, loader, change
    ("key renamed", False, lambda r: _renamed(r, "image", "picture")),
    ("key missing", False, lambda r: {k: v for k, v in r.items() if k != "runs"}),
    ("key added", False, lambda r: {**r, "extra": 1}),
    ("loader key in a flash report", False, lambda r: {**r, "loader": None}),
    ("null where none may be", False, lambda r: {**r, "blocks": [{**r["blocks"][0], "size": None}]}),
    ("address past 32 bits", False,
     lambda r: {**r, "blocks": [{**r["blocks"][0], "address": 1 << 32}]}),
    ("unknown event", False,
     lambda r: {**r, "blocks": [{**r["blocks"][0], "events": ["dropped"]}]}),
    ("flash header in a loader report", True,
     lambda r: {**r, "header": {**r["header"], "blockCount": None}}),
    ("valid as text", True, lambda r: {**r, "header": {**r["header"], "valid": "true"}}),
    ("loader part without its size", True,
     lambda r: {**r, "loader": {**r["loader"], "payload": {"offset": 896}}}),
]


@pytest.mark.parametrize("name,loader,change", STRAYS, ids=[case[0] for case in STRAYS])
def test_reports_that_stray_are_turned_away(cli, tmp_path, name, loader, change):
    data = loader_file(3, 7) if loader else flash_file([(0x10, pattern(16), None)])
    report = _report(cli, tmp_path, data, loader)
    REPORT_SHAPE.validate(report)
    with pytest.raises(jsonschema.ValidationError):
        REPORT_SHAPE.validate(change(copy.deepcopy(report)))
