"""One input run by the module and by drelvik-cli side by side, in folders of their own."""

import contextlib
import json
import os
import pathlib
import subprocess

import jsonschema

import drelvik

# A format, and for ELF a machine behind a colon: "mips" is big-endian.
FORMATS = ("raw", "elf", "elf:mips", "ihex", "srec")

SCHEMA = json.loads(
    (pathlib.Path(__file__).resolve().parents[2] / "docs" / "report.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(SCHEMA)
REPORT_SHAPE = jsonschema.Draft202012Validator(SCHEMA)


def key_order(value):
    """Every object's keys in their order, nested as the values are."""
    if isinstance(value, dict):
        return [(key, key_order(item)) for key, item in value.items()]
    if isinstance(value, list):
        return [key_order(item) for item in value]
    return None


def same_shape(from_module, from_cli, where):
    """Both reports hold to the published schema and carry the same keys in the same
    order, at every depth; dict equality alone would not see the order."""
    REPORT_SHAPE.validate(from_cli)
    REPORT_SHAPE.validate(from_module)
    assert key_order(from_module) == key_order(from_cli), where


@contextlib.contextmanager
def working_folder(folder):
    # A loader file's parts go beside the output as named: relative names keep both
    # sides' files inside their own folders.
    before = os.getcwd()
    os.chdir(folder)
    try:
        yield
    finally:
        os.chdir(before)


def files_in(folder):
    return {
        path.relative_to(folder).as_posix(): path.read_bytes()
        for path in pathlib.Path(folder).rglob("*")
        if path.is_file()
    }


def leftovers(folder):
    return [path.name for path in pathlib.Path(folder).rglob(".drelvik-*.tmp")]


def without_folder(report, folder):
    """The report with `folder` taken out of its paths (the paths aside)."""
    report = json.loads(json.dumps(report))
    prefix = os.fsdecode(os.fsencode(folder)) + os.sep

    def strip(path):
        return path[len(prefix) :] if path.startswith(prefix) else path

    report["input"] = strip(report["input"])
    for output in report["outputs"]:
        output["path"] = strip(output["path"])
    if report["error"] is not None:
        report["error"] = report["error"].replace(prefix, "")
    return report


def encoded_log(lines):
    return b"".join(os.fsencode(line) + b"\n" for line in lines)


def cli_flags(loader, fmt):
    form, _, machine = fmt.partition(":")
    return ((["--loader"] if loader else []) + (["--format", form] if form != "raw" else [])
            + (["--machine", machine] if machine else []))


def module_run(folder, input_name, output_name, loader, fmt):
    """drelvik.run in `folder`; the report, and the RunError if one ended it."""
    with working_folder(folder):
        try:
            form, _, machine = fmt.partition(":")
            return drelvik.run(input_name, output_name, loader=loader, format=form,
                               machine=machine or None), None
        except drelvik.RunError as error:
            return error.report, error


def compare_map(cli, path, loader):
    """drelvik.inspect() against drelvik-cli --map --json on one file."""
    expected = json.loads(subprocess.run(
        [cli, "--map", "--json", *(["--loader"] if loader else []), "--", path],
        capture_output=True, check=False).stdout)
    report = drelvik.inspect(os.fsencode(path), loader=loader)
    same_shape(report.to_dict(), expected, path)
    assert report.to_dict() == expected, path
    assert report.outputs == []
    return report


def compare(tmp_path, cli, case, data, input_name, output_name, loader=False, fmt="raw",
            prepare=None):
    """Runs `data` (None: no input at all) both ways and checks that the report, the log,
    the error text, the exit status and every file written are the same."""
    sides = {}
    for side in ("module", "cli", "json"):
        folder = tmp_path / case / fmt / side
        folder.mkdir(parents=True)
        if data is not None:
            (folder / input_name).write_bytes(data)
        if prepare is not None:
            prepare(folder)
        sides[side] = folder
    flags = cli_flags(loader, fmt)
    plain = subprocess.run([cli, *flags, "--", input_name, output_name], cwd=sides["cli"],
                           capture_output=True)
    as_json = subprocess.run([cli, *flags, "--json", "--", input_name, output_name],
                             cwd=sides["json"], capture_output=True)
    expected = json.loads(as_json.stdout)
    report, error = module_run(sides["module"], input_name, output_name, loader, fmt)
    where = f"{case} ({fmt})"
    same_shape(report.to_dict(), expected, where)

    assert without_folder(report.to_dict(), sides["module"]) == without_folder(
        expected, sides["json"]), where
    assert encoded_log(report.log) == plain.stdout, where
    assert report.exit_status == plain.returncode, where
    if error is None:
        assert plain.stderr == b"", where
        assert report.error is None, where
    else:
        assert isinstance(error, OSError), where
        assert os.fsencode(str(error)).replace(bytes(sides["module"]), b"") + b"\n" == \
            plain.stderr.replace(bytes(sides["cli"]), b""), where
        assert report.error == str(error), where
    assert files_in(sides["module"]) == files_in(sides["cli"]), where
    assert leftovers(sides["module"]) == [], where
    return report
