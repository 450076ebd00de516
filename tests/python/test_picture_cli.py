"""drelvik-cli --picture: the SVG read back against the run's JSON report, drawn by
rsvg-convert and checked by the colour at every mark, and the option's ways to fail."""

import json
import pathlib
import re
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
import zlib

import pytest

import babe_files

SVG = "{http://www.w3.org/2000/svg}"
EVENT_WORDS = {
    "invalid": "invalid and compensated",
    "truncated": "truncated",
    "outOfRange": "out of range, skipped",
    "overlaps": "overlapping earlier data",
}
FORMATS = ("raw", "elf", "ihex", "srec")


def hex8(value):
    return f"0x{value & 0xFFFFFFFF:08X}"


def size_words(count):
    """A title's count of bytes: "1 byte", "2 bytes"."""
    return f"{count} byte" if count == 1 else f"{count} bytes"


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing, as rows of (r, g, b)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(chunks)
    rows, previous, stride = [], bytearray(width * step), width * step
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                           (abs(guess - corner), 2, corner))
                line[i] = (line[i] + near[2]) & 0xFF
        rows.append([tuple(line[x * step : x * step + 3]) for x in range(width)])
        previous = line
    return rows


def marks_of(svg_path):
    """The SVG's marks: (x, y, width, height, fill, title or None), in drawing order."""
    root = ET.parse(svg_path).getroot()
    assert root.tag == f"{SVG}svg" and root.get("version") == "1.1"
    assert all(not element.tag.endswith("script") for element in root.iter())
    marks = []
    for rect in root.iter(f"{SVG}rect"):
        title = rect.find(f"{SVG}title")
        marks.append((int(rect.get("x")), int(rect.get("y")), int(rect.get("width")),
                      int(rect.get("height")), rect.get("fill"),
                      None if title is None else title.text))
    return marks, root


def expected_titles(report):
    """What the report says must stand in titles: runs, damaged blocks, loader parts."""
    runs = [f"data {hex8(run['address'])}-{hex8(run['address'] + run['length'] - 1)} "
            f"({size_words(run['length'])})" for run in report["runs"]]
    damaged = []
    for block in report["blocks"]:
        if not block["events"]:
            continue
        place = f" at {hex8(block['address'])}" if block["address"] is not None else ""
        damaged.append(f"block #{block['number']}{place}: "
                       + ", ".join(EVENT_WORDS[key] for key in block["events"]))
    return runs, damaged


def run_with_picture(cli, folder, data, loader=False, fmt="raw"):
    source = folder / "in.mbn"
    source.write_bytes(data)
    picture = folder / "picture.svg"
    flags = ["--loader"] if loader else ["--format", fmt]
    done = subprocess.run([cli, "--json", "--picture", str(picture), *flags, str(source),
                           str(folder / "out")], capture_output=True, text=True)
    return done, picture


def files():
    made = [(name, data, loader) for name, data, loader in babe_files.random_files(29, 70)]
    made.append(("holes-and-damage", babe_files.flash_file(
        [(0x08000000, babe_files.pattern(0x4000)), (0x08006000, babe_files.pattern(0x2000)),
         (0x08007000, babe_files.pattern(0x1800)), (0x0800A000, babe_files.pattern(0x10)),
         (0x0800C000, babe_files.pattern(0x300), -1)]), False))
    made.append(("wrapping", babe_files.flash_file(
        [(0xFFFFF000 - 2**32, babe_files.pattern(0x1800)), (0x2000, babe_files.pattern(0x80))]),
        False))
    return made


@pytest.mark.parametrize("name,data,loader", files(), ids=[each[0] for each in files()])
def test_picture_holds_the_report_and_draws_its_colours(cli, tmp_path, name, data, loader):
    fmt = FORMATS[sum(data) % len(FORMATS)]
    done, picture = run_with_picture(cli, tmp_path, data, loader, fmt)
    report = json.loads(done.stdout)
    if report["exitStatus"] == 1:
        assert not picture.exists()
        assert not list(tmp_path.glob(".drelvik-*"))
        return
    assert str(picture) in [output["path"] for output in report["outputs"]]
    marks, root = marks_of(picture)
    titles = [mark[5] for mark in marks if mark[5]]
    if loader:
        facts = report["loader"]
        if facts and facts.get("prologue"):
            for part in ("prologue", "payload"):
                offset, size = facts[part]["offset"], facts[part]["size"]
                if size:
                    assert (f"{part} {hex8(offset)}-{hex8(offset + size - 1)} "
                            f"({size_words(size)})") in titles
    elif report["image"]:
        runs, damaged = expected_titles(report)
        merged = [t for t in titles if re.match(r"\d+ runs ", t)]
        singles = [t for t in titles if t.startswith("data ")]
        assert set(singles) <= set(runs)
        assert len(singles) + sum(int(t.split()[0]) for t in merged) == len(runs)
        # Each damaged block in a mark of its own, or, never placed, in one of neighbours.
        single = [t for t in titles if t.startswith("block #")]
        grouped = [t for t in titles if t.startswith("blocks #")]
        assert set(single) <= set(damaged) and len(set(single)) == len(single)
        assert len(single) + sum(int(t.split(": ")[1].split()[0]) for t in grouped) == len(damaged)
        # Filler where a raw image writes it; a hole in the other formats.
        word = "filler " if fmt == "raw" else "hole "
        assert not [t for t in titles if t.startswith("hole " if fmt == "raw" else "filler ")]
        filler = sum(int(re.search(r"\((\d+) bytes?\)", t).group(1))
                     for t in titles if t.startswith(word))
        assert filler <= report["image"]["fillerBytes"]

    # Drawn by another program, every mark shows its own colour where no later one lies.
    png = tmp_path / "picture.png"
    subprocess.run(["rsvg-convert", "-o", str(png), str(picture)], check=True)
    pixels = read_png(png)
    assert (len(pixels[0]), len(pixels)) == (int(root.get("width")), int(root.get("height")))
    # The background first, as large as the picture; only marks with titles lie on others.
    assert marks[0][:4] == (0, 0, int(root.get("width")), int(root.get("height")))
    for index, (x, y, width, height, fill, title) in enumerate(marks[1:], start=1):
        px, py = x + width // 2, y + height // 2
        if any(lx <= px < lx + lw and ly <= py < ly + lh
               for lx, ly, lw, lh, _, later in marks[index + 1:] if later):
            continue
        colour = tuple(int(fill[i : i + 2], 16) for i in (1, 3, 5))
        assert pixels[py][px] == colour, (title, px, py)


def test_picture_with_map_or_to_stdout(cli, tmp_path):
    source = tmp_path / "fw.mbn"
    source.write_bytes(babe_files.flash_file([(0x1000, babe_files.pattern(64)),
                                              (0x2000, babe_files.pattern(16))]))
    done = subprocess.run([cli, "--map", "--picture", str(tmp_path / "p.svg"), str(source)],
                          capture_output=True, text=True)
    assert done.returncode == 0 and "Block" in done.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fw.mbn", "p.svg"]
    to_stdout = subprocess.run([cli, "--picture", "-", str(source), str(tmp_path / "fw.raw")],
                               capture_output=True, text=True)
    assert to_stdout.returncode == 0
    assert to_stdout.stdout == (tmp_path / "p.svg").read_text()
    assert "Extraction complete." in to_stdout.stderr
    assert (tmp_path / "fw.raw").exists()


@pytest.mark.parametrize("arguments,message", [
    (["--picture", "-", "IN", "-"], "cannot both go to stdout"),
    (["--picture", "IN", "IN", "OUT"], 'the picture "IN" and the input "IN" are one file'),
    (["--picture", "OUT", "IN", "OUT"], 'the picture "OUT" and the output "OUT" are one file'),
    (["--picture", "", "IN", "OUT"], "--picture: give a file name"),
])
def test_picture_refusals(cli, tmp_path, arguments, message):
    source = tmp_path / "fw.mbn"
    source.write_bytes(babe_files.flash_file([(0x1000, babe_files.pattern(64))]))
    named = {"IN": str(source), "OUT": str(tmp_path / "out.raw")}
    done = subprocess.run([cli, *[named.get(a, a) for a in arguments]], capture_output=True,
                          text=True)
    for name, path in named.items():
        message = message.replace(f'"{name}"', f'"{path}"')
    assert done.returncode == 2 and message in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fw.mbn"]
    assert source.read_bytes() == babe_files.flash_file([(0x1000, babe_files.pattern(64))])


def test_a_run_that_fails_leaves_no_picture(cli, tmp_path):
    bad = tmp_path / "bad.mbn"
    bad.write_bytes(b"\x12" * 2000)
    done = subprocess.run([cli, "--picture", str(tmp_path / "p.svg"), str(bad),
                           str(tmp_path / "out.raw")], capture_output=True, text=True)
    assert done.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.mbn"]
    # A picture that cannot be created ends the run before any output is written.
    good = tmp_path / "fw.mbn"
    good.write_bytes(babe_files.flash_file([(0x1000, babe_files.pattern(64))]))
    done = subprocess.run([cli, "--picture", str(tmp_path / "no" / "p.svg"), str(good),
                           str(tmp_path / "out.raw")], capture_output=True, text=True)
    assert done.returncode == 1 and "Cannot create file" in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.mbn", "fw.mbn"]
    # An existing picture stays as it was when the run fails.
    kept = tmp_path / "kept.svg"
    kept.write_text("mine")
    subprocess.run([cli, "--picture", str(kept), str(bad), str(tmp_path / "out.raw")],
                   capture_output=True)
    assert kept.read_text() == "mine"
    assert shutil.which("rsvg-convert")
