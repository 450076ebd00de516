"""The module against drelvik-cli on generated files: the same report, log, exit status,
errors and bytes written, in every format."""

import os

import pytest

import drelvik
from babe_files import flash_file, loader_file, pattern, random_files
from runs import FORMATS, compare, compare_map

# Layouts beyond this are only mapped, not written four times over.
LARGEST_IMAGE = 16 << 20


def test_sample_table(tmp_path, cli, sample_table):
    for name, flags, folder, input_name, output_name in sample_table:
        loader = flags == "--loader"
        data = (folder / input_name).read_bytes()
        for fmt in ("raw",) if loader else FORMATS:
            compare(tmp_path, cli, name, data, input_name, output_name, loader, fmt)


def test_seed_corpus_every_mode_and_format(tmp_path, cli, seed_files):
    for path in seed_files:
        data = path.read_bytes()
        image = compare_map(cli, path, False).image
        compare_map(cli, path, True)
        small = image is None or image.length <= LARGEST_IMAGE
        for fmt in FORMATS if small else ():
            compare(tmp_path, cli, path.name, data, "in.mbn", "out.bin", False, fmt)
        compare(tmp_path, cli, path.name + "-loader", data, "in.mbn", "out.bin", True)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_damaged_files(tmp_path, cli, seed):
    # Counts, sizes and addresses at their extremes, truncations anywhere.
    for index, (name, data, loader) in enumerate(random_files(seed, 40)):
        path = tmp_path / "maps" / name
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(data)
        # An invalid block's neighbours are read from inside its data: their addresses can
        # make an image of a gigabyte. Those are mapped only.
        image = compare_map(cli, path, loader).image
        if image is None or image.length <= LARGEST_IMAGE:
            fmt = "raw" if loader else FORMATS[index % len(FORMATS)]
            compare(tmp_path, cli, name, data, "in.mbn", "out.bin", loader, fmt)


NON_UTF8_CASES = [
    # name, data, input name, output name, loader
    ("flash", flash_file([(0x10, pattern(16), None), (0x30, pattern(16, 2), None)]),
     b"fw-\xff\xfe.mbn", b"out-\xe9.raw", False),
    ("loader", loader_file(3, 7), b"ldr-\xc3.mbn", b"\xfcbung.bin", True),
    ("invalid header", b"\xbe\xba" + bytes(900), b"bad-\x80.mbn", b"bad-\x80.raw", False),
]


@pytest.mark.parametrize("case,data,input_name,output_name,loader", NON_UTF8_CASES,
                         ids=[case[0] for case in NON_UTF8_CASES])
def test_names_that_are_not_utf8(tmp_path, cli, case, data, input_name, output_name, loader):
    report = compare(tmp_path, cli, case, data, os.fsdecode(input_name),
                     os.fsdecode(output_name), loader)
    # The attributes keep the names' bytes; to_dict() has U+FFFD for them, as the JSON.
    assert os.fsencode(report.input).endswith(input_name)
    assert "\ufffd" in report.to_dict()["input"]
