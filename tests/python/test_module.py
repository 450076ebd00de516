"""The module's own surface: paths, arguments, the report's attributes, the log callable,
the documentation."""

import os
import pathlib
import pickle
import pydoc
import subprocess

import pytest

import drelvik
import stub
from babe_files import PROLOGUE_OFFSET, flash_file, loader_file, pattern
from runs import leftovers, working_folder

FLASH = flash_file([(0x1000, pattern(16), None), (0x1020, pattern(16, 2), None),
                    (0x1008, pattern(8, 3), None), (0x800, pattern(4), None),
                    (0x1040, pattern(10, 4), 100)])


class Where(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.fixture
def flash(tmp_path):
    path = tmp_path / "fw.mbn"
    path.write_bytes(FLASH)
    return path


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path, Where])
def test_every_kind_of_path(tmp_path, flash, kind):
    output = tmp_path / "out.raw"
    report = drelvik.run(kind(str(flash)), kind(str(output)))
    assert report.input == str(flash)
    assert [(o.path, o.bytes) for o in report.outputs] == [(str(output), output.stat().st_size)]


@pytest.mark.parametrize("call,error,text", [
    (lambda p: drelvik.run(p, 5), TypeError, "output must be str, bytes or os.PathLike, not int"),
    (lambda p: drelvik.run(None, "x"), TypeError, "input must be"),
    (lambda p: drelvik.run(p, "x", format="bin"), ValueError,
     "unknown format 'bin'; the formats are raw, elf, ihex, srec"),
    (lambda p: drelvik.run(p, "x", loader=True, format="elf"), ValueError, "raw only"),
    (lambda p: drelvik.run(p, "x", machine="arm"), ValueError,
     "machine: only an ELF file names a machine; choose the format elf"),
    (lambda p: drelvik.run(p, "x", format="elf", machine="vax11"), ValueError,
     "unknown machine 'vax11'"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=70000), ValueError, "0 to 65535"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=-1), ValueError, "0 to 65535"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=2**64), ValueError,
     "machine: unknown machine '18446744073709551616'; give a number (0 to 65535)"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=-2**70), ValueError, "0 to 65535"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=1.0), TypeError,
     "machine must be an int or a str, not float"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=True), TypeError,
     "machine must be an int or a str, not bool"),
    (lambda p: drelvik.run(p, "x", format="elf", machine=""), ValueError,
     "machine: unknown machine ''"),
    (lambda p: drelvik.run(p, "x", byte_order="big"), ValueError,
     "byte order: only an ELF file has a byte order; choose the format elf"),
    (lambda p: drelvik.run(p, "x", format="elf", byte_order="middle"), ValueError,
     "byte order: unknown byte order 'middle'; give big or little"),
    (lambda p: drelvik.run(p, "x", format="elf", byte_order=""), ValueError,
     "byte order: unknown byte order ''"),
    (lambda p: drelvik.run(p, "x", format="elf", byte_order=2), TypeError,
     "byte_order must be a str, not int"),
    (lambda p: drelvik.run(p, "x", "raw"), TypeError, ""),  # format is keyword-only
    (lambda p: drelvik.run(p, "x", format=b"elf"), TypeError, "format must be a str, not bytes"),
    (lambda p: drelvik.run(p, "x", format=None), TypeError, "format must be a str, not NoneType"),
    (lambda p: drelvik.run(p, "x", format="\udc80"), ValueError, "format: unknown format"),
    (lambda p: drelvik.run(p, "x", loader=2), TypeError, "loader must be a bool, not int"),
    (lambda p: drelvik.run(p, "x", loader=None), TypeError, "loader must be a bool, not NoneType"),
    (lambda p: drelvik.inspect(p, loader=1), TypeError, "loader must be a bool, not int"),
    (lambda p: drelvik.run(p, "x", log=3), TypeError, "log must be callable or None, not int"),
    (lambda p: drelvik.inspect(p, log="print"), TypeError, "log must be callable or None, not str"),
    (lambda p: drelvik.run(str(p) + "\0.raw", "x"), ValueError,
     "input: a path cannot hold a NUL character"),
    (lambda p: drelvik.run(p, b"x\0y"), ValueError, "output: a path cannot hold a NUL character"),
    (lambda p: drelvik.run(p, Where("x\0")), ValueError, "output: a path cannot hold a NUL"),
    (lambda p: drelvik.inspect("\ud800"), ValueError, "input: "),
    (lambda p: drelvik.run(p, Where(5)), TypeError,
     "output: Where.__fspath__() gave int, not str or bytes"),
])
def test_arguments_drelvik_cli_would_refuse(working_folder, flash, call, error, text):
    with pytest.raises(error, match=None) as caught:
        call(flash)
    assert type(caught.value) is error
    assert text in str(caught.value)
    # Nothing written: no x, nor the x_PROLOGUE and x_PAYLOAD of a loader run.
    assert sorted(p.name for p in working_folder.iterdir()) == []


class Refusing(os.PathLike):
    def __init__(self, error):
        self.error = error

    def __fspath__(self):
        raise self.error


@pytest.mark.parametrize("raised", [KeyboardInterrupt("mine"), TypeError("mine"),
                                    LookupError("mine")], ids=lambda e: type(e).__name__)
def test_exceptions_of_fspath_pass_through(tmp_path, flash, raised):
    for call in (lambda: drelvik.run(Refusing(raised), tmp_path / "x"),
                 lambda: drelvik.run(flash, Refusing(raised)),
                 lambda: drelvik.inspect(Refusing(raised))):
        with pytest.raises(type(raised)) as caught:
            call()
        assert caught.value is raised
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fw.mbn"]


@pytest.mark.parametrize("kind", ["Report", "Header", "Block", "Image", "Run", "Part", "Loader",
                                  "Output"])
def test_objects_come_from_runs_only(kind):
    cls = getattr(drelvik, kind)
    base = cls.__mro__[1]

    class Derived(cls):
        pass

    # Each way Python has of making an instance without a run is refused, none crashes.
    for make in (lambda: cls(), lambda: cls.__new__(cls), lambda: object.__new__(cls),
                 lambda: base.__new__(cls), lambda: Derived(), lambda: Derived.__new__(Derived),
                 lambda: base.__new__(Derived)):
        with pytest.raises(TypeError):
            make()


@pytest.mark.parametrize("machine,byte_order,flags,number,order", [
    ("arm", None, ["--machine", "arm"], 40, "little"),
    (243, None, ["--machine", "243"], 243, "little"),
    ("0x28", None, ["--machine", "0x28"], 40, "little"),
    ("mips", None, ["--machine", "mips"], 8, "big"),
    ("mips", "little", ["--machine", "mips", "--byte-order", "little"], 8, "little"),
    (20, "big", ["--machine", "20", "--byte-order", "big"], 20, "big"),
    (None, "big", ["--byte-order", "big"], 0, "big"),
])
def test_elf_machine_and_byte_order_as_the_cli(tmp_path, cli, flash, machine, byte_order, flags,
                                               number, order):
    report = drelvik.run(flash, tmp_path / "m.elf", format="elf", machine=machine,
                         byte_order=byte_order)
    subprocess.run([cli, "--format", "elf", *flags, flash, tmp_path / "c.elf"],
                   check=True, capture_output=True)
    written = (tmp_path / "m.elf").read_bytes()
    assert written == (tmp_path / "c.elf").read_bytes()
    assert written[5] == (2 if order == "big" else 1)  # EI_DATA
    assert int.from_bytes(written[18:20], order) == number
    assert report.format == "elf"
    assert report.byte_order == order
    assert report.to_dict()["byteOrder"] == order
    assert pickle.loads(pickle.dumps(report)).byte_order == order


def test_only_elf_reports_a_byte_order(tmp_path, flash):
    for fmt in ("raw", "ihex", "srec"):
        report = drelvik.run(flash, tmp_path / ("out." + fmt), format=fmt)
        assert report.byte_order is None
        assert report.to_dict()["byteOrder"] is None


def test_attributes_are_the_reports_fields(tmp_path, flash):
    report = drelvik.run(flash, tmp_path / "out.raw")
    data = report.to_dict()
    header = data["header"]
    for attribute, key in [("valid", "valid"), ("family", "family"), ("platform", "platform"),
                           ("cid", "cid"), ("colour", "colour"), ("block_count", "blockCount"),
                           ("entry_width", "entryWidth")]:
        assert getattr(report.header, attribute) == header[key], attribute
    assert report.header.prologue_size is None
    blocks = [{"number": b.number, "address": b.address, "statedSize": b.stated_size,
               "size": b.size, "fileOffset": b.file_offset, "imageOffset": b.image_offset,
               "events": b.events} for b in report.blocks]
    assert blocks == data["blocks"]
    # The file holds every event but "invalid": the attributes must tell them apart.
    assert {event for b in report.blocks for event in b.events} == {
        "overlaps", "outOfRange", "truncated"}
    image = report.image
    assert {"origin": image.origin, "length": image.length,
            "fillerBytes": image.filler_bytes} == data["image"]
    assert [{"address": r.address, "imageOffset": r.image_offset, "length": r.length}
            for r in report.runs] == data["runs"]
    assert (report.mode, report.format, report.loader) == ("flash", "raw", None)
    assert report.log == data["log"] and report.exit_status == data["exitStatus"] == 0


@pytest.mark.parametrize("loader", [False, True])
@pytest.mark.parametrize("call", ["run", "inspect"])
def test_every_field_of_an_invalid_header_is_none(tmp_path, loader, call):
    # The magic's bytes swapped; every other field holds a value it could be read as.
    data = bytearray(flash_file([(0x1000, pattern(16))]))
    data[0:2] = b"\xbe\xba"
    data[PROLOGUE_OFFSET:PROLOGUE_OFFSET + 4] = (100).to_bytes(4, "little")
    data[16] = 7
    (tmp_path / "bad.mbn").write_bytes(bytes(data))
    if call == "run":
        report = drelvik.run(tmp_path / "bad.mbn", tmp_path / "out.raw", loader=loader)
    else:
        report = drelvik.inspect(tmp_path / "bad.mbn", loader=loader)
    own = ["prologueSize"] if loader else ["blockCount", "entryWidth"]
    expected = {"valid": False, "family": None, "platform": None, "cid": None,
                "colour": None, **{key: None for key in own}}
    header = report.to_dict()["header"]
    assert list(header.items()) == list(expected.items())
    attributes = ("family", "platform", "cid", "colour", "block_count", "entry_width",
                  "prologue_size")
    assert report.header.valid is False
    assert [getattr(report.header, name) for name in attributes] == [None] * len(attributes)


def test_loader_attributes(tmp_path):
    (tmp_path / "ldr.mbn").write_bytes(loader_file(100, 400))
    report = drelvik.run(tmp_path / "ldr.mbn", tmp_path / "ldr.bin", loader=True)
    data = report.to_dict()
    assert report.mode == "loader" and report.header.prologue_size == 100
    assert report.header.block_count is None and report.header.entry_width is None
    loader = report.loader
    assert {"fileSize": loader.file_size,
            "prologue": {"offset": loader.prologue.offset, "size": loader.prologue.size},
            "payload": {"offset": loader.payload.offset, "size": loader.payload.size}} \
        == data["loader"]
    assert [os.path.basename(o.path) for o in report.outputs] == [
        "ldr_PROLOGUE.bin", "ldr_PAYLOAD.bin"]
    assert report.blocks == [] and report.image is None and report.runs == []


def test_log_callable_sees_each_line_as_written(tmp_path, flash):
    seen = []

    def log(line):
        # A line is handed over before the run goes on: the output is not there yet
        # while the first lines come.
        seen.append((line, (tmp_path / "out.raw").exists()))

    report = drelvik.run(flash, tmp_path / "out.raw", log=log)
    assert [line for line, _ in seen] == report.log
    assert seen[0] == ("Reading BABE header...", False)


def test_an_error_in_the_log_callable_ends_the_run(tmp_path, flash):
    target = tmp_path / "out.raw"
    target.write_bytes(b"old")

    def log(line):
        if line.startswith("Block #"):
            raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        drelvik.run(flash, target, log=log)
    assert target.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fw.mbn", "out.raw"]


def test_inspect_writes_nothing(tmp_path, flash):
    report = drelvik.inspect(flash)
    assert report.outputs == [] and report.exit_status == 0
    assert len(report.blocks) == 5 and report.image.length > 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fw.mbn"]


def test_version_and_help(cli):
    version = subprocess.run([cli, "--version"], capture_output=True, text=True).stdout
    assert version == f"drelvik-cli {drelvik.__version__}\n"
    text = pydoc.render_doc(drelvik, renderer=pydoc.plaintext)
    for needle in ["drelvik.run(\"fw.mbn\", \"fw.raw\")", "run(input, output, *, loader=False",
                   "inspect(input, *, loader=False", "class RunError(builtins.OSError)",
                   "KeyboardInterrupt", "to_dict", "block_count"]:
        assert needle in text, needle


def test_type_stub_names_the_module(tmp_path):
    text = stub.STUB.read_text()
    public = sorted(name for name in dir(drelvik) if not name.startswith("_"))
    for name in public:
        assert any(f"{form}" in text for form in
                   (f"class {name}", f"def {name}(", f"\n{name}: ")), name
    # Each report class has exactly the public fields and methods its class in the stub
    # lists, and every field the stub lists reads as a property.
    for name in stub.REPORT_CLASSES:
        cls = getattr(drelvik, name)
        fields, methods = stub.CLASSES[name]
        public = {m for m in dir(cls) if not m.startswith("_")}
        assert public == {m for m in fields + methods if not m.startswith("_")}, name
        for field in fields:
            assert isinstance(getattr(cls, field), property), f"{name}.{field}"


def test_relative_paths_are_taken_at_the_call(tmp_path):
    # The log callable changes the current folder on the first line, before the input is
    # opened: every file of the run stays where its relative path pointed at the call.
    here, elsewhere = tmp_path / "here", tmp_path / "elsewhere"
    here.mkdir()
    elsewhere.mkdir()
    (here / "fw.mbn").write_bytes(FLASH)
    (here / "ldr.mbn").write_bytes(loader_file(10, 50))
    (elsewhere / "fw.mbn").write_bytes(b"not the input")
    move = lambda line: os.chdir(elsewhere)  # noqa: E731
    calls = [
        (lambda: drelvik.run("fw.mbn", "fw.raw", log=move), ["fw.raw"]),
        (lambda: drelvik.run("fw.mbn", "fw.hex", format="ihex", log=move), ["fw.hex"]),
        (lambda: drelvik.run("ldr.mbn", "ldr.bin", loader=True, log=move),
         ["ldr_PROLOGUE.bin", "ldr_PAYLOAD.bin"]),
    ]
    with working_folder(here):
        for call, written in calls:
            os.chdir(here)
            report = call()
            assert [o.path for o in report.outputs] == [str(here / name) for name in written]
            assert report.input.startswith(str(here))
            for name in written:
                assert (here / name).stat().st_size > 0
        os.chdir(here)
        with pytest.raises(drelvik.RunError) as caught:
            drelvik.run("fw.mbn", "no/such/folder/fw.raw", log=move)
        os.chdir(here)
        with pytest.raises(drelvik.RunError) as missing:
            drelvik.inspect("gone.mbn", log=move)
    assert str(caught.value).startswith(f'Cannot create file "{here}/no/such/folder/fw.raw". ')
    assert str(missing.value).startswith(f'Cannot open file "{here}/gone.mbn". ')
    assert sorted(os.listdir(elsewhere)) == ["fw.mbn"]
    assert leftovers(tmp_path) == []


def test_format_endings_name_every_format_the_run_takes(tmp_path):
    # The formats listed are those a run's refusal names, in its order; each ending
    # is the one the page and the windows give Output.
    with pytest.raises(ValueError) as refused:
        drelvik.run(tmp_path / "none.mbn", tmp_path / "x", format="bin")
    listed = str(refused.value).split("the formats are ")[1].split(", ")
    assert list(drelvik.FORMAT_ENDINGS) == listed
    assert dict(drelvik.FORMAT_ENDINGS) == {"raw": ".raw", "elf": ".elf", "ihex": ".hex",
                                            "srec": ".srec"}
    with pytest.raises(TypeError):
        drelvik.FORMAT_ENDINGS["bin"] = ".bin"
