"""Report.picture_svg() against drelvik-cli --picture: the same SVG, byte for byte, on the
picture files and on generated damaged files, in every format and the loader split; other
widths, kept within the picture's limits; reports that were pickled on the way."""

import pickle
import subprocess

import pytest

import drelvik
from babe_files import flash_file, random_files
from conftest import _program
from runs import FORMATS, cli_flags, module_run

# Generated files from the engine's own generator of damaged files (its seed 1).
GENERATED = 60


@pytest.fixture(scope="session")
def picture_rows(tmp_path_factory):
    """The picture files, then the generated runs: (name, loader, format, folder, input)."""
    folder = tmp_path_factory.mktemp("pictures")
    listing = subprocess.run(
        [_program("DRELVIK_SAMPLES"), str(folder), "--generated", str(GENERATED)],
        check=True, capture_output=True, text=True).stdout.splitlines()
    rows = []
    for line in listing:
        name, flags, input_name, _ = line.split("|")
        loader = flags == "--loader"
        fmt = flags.split(" ")[1] if flags.startswith("--format") else "raw"
        rows.append((name, loader, fmt, folder / name, input_name))
    pictures = [row for row in rows if row[0].startswith("picture-")]
    assert [row[0] for row in pictures] == ["picture-damaged", "picture-sparse",
                                            "picture-wrapping"]
    return pictures + rows[-GENERATED:]


def cli_picture(cli, folder, flags, input_name, output_name):
    """drelvik-cli with --picture in `folder`: the SVG it wrote (None: none) and its status."""
    picture = folder / "picture.svg"
    done = subprocess.run([cli, *flags, "--picture", str(picture), "--", input_name,
                           *([output_name] if output_name else [])],
                          cwd=folder, capture_output=True, check=False)
    return (picture.read_text() if picture.exists() else None), done.returncode


def held_against_cli(tmp_path, cli, name, data, input_name, loader, fmt):
    """One run both ways; the module's picture, also of the report pickled and restored,
    must be drelvik-cli's file. Returns whether drelvik-cli wrote one."""
    sides = {}
    for side in ("module", "cli"):
        sides[side] = tmp_path / name / fmt / side
        sides[side].mkdir(parents=True)
        (sides[side] / input_name).write_bytes(data)
    expected, status = cli_picture(cli, sides["cli"], cli_flags(loader, fmt), input_name, "out.bin")
    report, _ = module_run(sides["module"], input_name, "out.bin", loader, fmt)
    where = f"{name} ({fmt})"
    assert report.exit_status == status, where
    # Both draw only a run that wrote its outputs.
    if expected is None:
        with pytest.raises(ValueError, match="no picture"):
            report.picture_svg()
        assert report._repr_svg_() is None, where
        return False
    svg = report.picture_svg()
    assert svg == expected, where
    assert pickle.loads(pickle.dumps(report)).picture_svg() == svg, where
    assert report._repr_svg_() == svg, where
    return True


def test_picture_files_in_every_format_and_as_loader_files(tmp_path, cli, picture_rows):
    for name, _, _, folder, input_name in picture_rows[:3]:
        data = (folder / input_name).read_bytes()
        # The sparse image is 1.5 GiB: never as a raw image.
        for fmt in FORMATS if name != "picture-sparse" else FORMATS[1:]:
            assert held_against_cli(tmp_path, cli, name, data, input_name, False, fmt)
        assert held_against_cli(tmp_path, cli, name + "-loader", data, input_name, True, "raw")


def test_generated_damaged_files(tmp_path, cli, picture_rows):
    drawn = 0
    for name, loader, fmt, folder, input_name in picture_rows[3:]:
        data = (folder / input_name).read_bytes()
        drawn += held_against_cli(tmp_path, cli, name, data, input_name, loader, fmt)
    # Most of them are written, damaged or not.
    assert drawn > GENERATED // 2


@pytest.mark.parametrize("seed", [4, 5])
def test_random_damaged_files_in_each_format(tmp_path, cli, seed):
    # The module's own generator: counts, sizes and addresses at their extremes.
    for index, (name, data, loader) in enumerate(random_files(seed, 30)):
        fmt = "raw" if loader else FORMATS[index % len(FORMATS)]
        path = tmp_path / "maps" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        image = drelvik.inspect(path, loader=loader).image
        if image is None or image.length <= 16 << 20:
            held_against_cli(tmp_path, cli, name, data, "in.mbn", loader, fmt)


def test_inspect_draws_what_map_draws(tmp_path, cli, picture_rows):
    for name, _, _, folder, input_name in picture_rows[:3]:
        for loader in (False, True):
            flags = ["--map"] + (["--loader"] if loader else [])
            expected, status = cli_picture(cli, folder, flags, input_name, None)
            (folder / "picture.svg").unlink(missing_ok=True)
            report = drelvik.inspect(folder / input_name, loader=loader)
            assert (status, report.picture_svg()) == (0, expected), (name, loader)


@pytest.fixture(scope="module")
def damaged_report(picture_rows):
    name, _, _, folder, input_name = picture_rows[0]
    return drelvik.inspect(folder / input_name)


@pytest.mark.parametrize("asked,drawn", [
    (960, 960), (1234, 1234),
    (318, 320), (319, 320), (320, 320), (321, 321), (322, 322),
    (8190, 8190), (8191, 8191), (8192, 8192), (8193, 8192), (8194, 8192),
    (0, 320), (-1, 320), (-2**31, 320), (2**31, 8192), (10**30, 8192), (-10**30, 320),
])
def test_widths_are_kept_within_the_limits(damaged_report, asked, drawn):
    svg = damaged_report.picture_svg(width=asked)
    assert f'width="{drawn}"' in svg.split("\n")[1]
    assert f'viewBox="0 0 {drawn} ' in svg.split("\n")[1]
    assert svg == damaged_report.picture_svg(drawn)
    # Drawn for that width, not only labelled so.
    assert (svg == damaged_report.picture_svg()) == (drawn == 960)


@pytest.mark.parametrize("width,error", [("960", TypeError), (960.0, TypeError),
                                         (True, TypeError), (None, TypeError)])
def test_width_must_be_an_int(damaged_report, width, error):
    with pytest.raises(error, match="width must be an int"):
        damaged_report.picture_svg(width)


def test_a_report_without_its_blocks_has_no_picture(damaged_report):
    restore, (kind, state) = damaged_report.__reduce__()
    # The state of a report that kept no record: neither blocks nor runs.
    thin = restore(kind, state[:5] + (False, state[6], b"", state[8], b"") + state[10:])
    with pytest.raises(ValueError, match="keeps no record per block"):
        thin.picture_svg()


def test_documented():
    assert "drelvik-cli --picture" in drelvik.Report.picture_svg.__doc__
    assert "320 to 8192" in drelvik.Report.picture_svg.__doc__
    assert "picture_svg" in drelvik.Report._repr_svg_.__doc__


@pytest.mark.parametrize("loader", [False, True])
def test_a_run_that_wrote_nothing_has_no_picture(tmp_path, loader):
    # As in every front end: a run that ended before it read its input, or whose header
    # is not valid, has no picture, pickled or not; a notebook shows its text.
    with pytest.raises(drelvik.RunError) as caught:
        drelvik.run(tmp_path / "missing.mbn", tmp_path / "out.bin", loader=loader)
    (tmp_path / "bad.mbn").write_bytes(b"\x12" * 1000)
    invalid = drelvik.inspect(tmp_path / "bad.mbn", loader=loader)
    for report in (caught.value.report, invalid):
        for each in (report, pickle.loads(pickle.dumps(report))):
            with pytest.raises(ValueError, match="wrote no outputs: it has no picture"):
                each.picture_svg()
            assert each._repr_svg_() is None


def test_an_empty_image_still_shows_its_damaged_blocks(tmp_path):
    # An invalid first block with no bytes left, then a block header cut short.
    path = tmp_path / "empty.mbn"
    path.write_bytes(flash_file([(0x1000, b"", -1)], block_count=2))
    report = drelvik.inspect(path)
    assert report.image.length == 0
    svg = report.picture_svg()
    for text in ("<title>block #1 at 0x00001000: invalid and compensated</title>",
                 "<title>block #2: truncated</title>", ">not placed<", ">The image is empty.<"):
        assert text in svg
