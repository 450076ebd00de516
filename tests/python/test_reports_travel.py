"""Reports and their parts pickle and copy as the values they are, so that results and
RunError cross process pools; a state that is not one is refused, never trusted."""

import concurrent.futures
import copy
import os
import pickle
import random

import pytest

import drelvik
import stub
from babe_files import flash_file, loader_file, pattern, random_files

def fields(value):
    """A report's or a part's every field the stub lists, parts nested, as plain data; a
    report's to_dict() too."""
    kind = type(value).__name__
    if kind not in stub.REPORT_CLASSES:
        assert not isinstance(value, list)
        return value
    nested = {name: getattr(value, name) for name in stub.properties(kind)}
    plain = {name: [fields(each) for each in item] if isinstance(item, list) else fields(item)
             for name, item in nested.items()}
    if kind == "Report":
        plain["dict"] = value.to_dict()
    return plain


def reports(seed_files, tmp_path):
    """Runs of the seed corpus in both modes, with outputs, and a file named in bytes
    that are not UTF-8, whose log and paths must come back byte for byte."""
    odd = os.path.join(os.fsencode(tmp_path), b"fw-\xff.mbn")
    with open(odd, "wb") as out:
        out.write(flash_file([(0x10, pattern(40)), (0x30, pattern(8, 2), -1)]))
    made = [drelvik.run(odd, odd + b".srec", format="srec"),
            drelvik.run(odd, odd + b".elf", format="elf", machine="mips")]
    for index, path in enumerate(seed_files):
        loader = index % 2 == 1
        try:
            made.append(drelvik.run(path, tmp_path / f"{index}.out", loader=loader,
                                    format="raw" if loader else ("elf", "ihex")[index % 4 // 2]))
        except drelvik.RunError as error:
            made.append(error.report)
        made.append(drelvik.inspect(path, loader=not loader))
    return made


def test_reports_and_parts_pickle_and_copy(tmp_path, seed_files):
    for report in reports(seed_files, tmp_path):
        expected = fields(report)
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            assert fields(pickle.loads(pickle.dumps(report, protocol))) == expected
        assert fields(copy.copy(report)) == expected
        assert fields(copy.deepcopy(report)) == expected
        parts = [report.header, report.image, report.loader, *report.blocks[:3],
                 *report.runs[:3], *report.outputs]
        if report.loader is not None and report.loader.prologue is not None:
            parts.append(report.loader.prologue)
        for part in filter(None, parts):
            assert type(pickle.loads(pickle.dumps(part))) is type(part)
            assert fields(pickle.loads(pickle.dumps(part))) == fields(part)
            assert fields(copy.copy(part)) == fields(part)


@pytest.mark.parametrize("kind,state", [
    ("Report", None), ("Report", ()), ("Report", [1, 2]), ("Block", (1, 2, 3)),
    ("Block", (1, None, None, 0, 0, None, ("sunk",))),
    ("Block", (1, None, None, 0, 0, None, ("invalid",) * 5)),
    ("Block", (1, 2**31, None, 0, 0, None, ())),
    ("Block", (1, None, None, -1, 0, None, ())),
    ("Header", ("flash", True, 300, "DB2010", 0, "Red", 1, 20, 0)),
    ("Header", ("flash", True, 1, "DB9999", 0, "Red", 1, 20, 0)),
    ("Header", ("sideways", True, 1, "DB2010", 0, "Red", 1, 20, 0)),
    ("Output", ("/a/path", 5)), ("Output", (b"/a/path", -5)), ("Part", ("1", 2)),
    ("Loader", (10, (1, 2, 3), None)), ("Run", (2**32, 0, 1)), ("Image", (None, 1.5, 0)),
    ("Spaceship", ()),
])
def test_states_that_are_not_one_are_refused(kind, state):
    with pytest.raises((TypeError, ValueError)):
        drelvik._restore(kind, state)


def test_byte_orders_that_do_not_fit_the_format_are_refused(tmp_path):
    source = tmp_path / "fw.mbn"
    source.write_bytes(flash_file([(0x10, pattern(40))]))
    elf = drelvik.run(source, tmp_path / "fw.elf", format="elf", machine="ppc")
    raw = drelvik.run(source, tmp_path / "fw.raw")
    for report, byte_order in [(elf, None), (elf, "middle"), (raw, "big"), (raw, "little")]:
        restore, (kind, state) = report.__reduce__()
        assert state[3] == report.byte_order  # the state's byte order, behind the format
        with pytest.raises(ValueError):
            restore(kind, state[:3] + (byte_order,) + state[4:])


def run_in_worker(source, target):
    return drelvik.run(source, target)


def test_results_and_errors_cross_a_process_pool(tmp_path):
    source = tmp_path / "fw.mbn"
    source.write_bytes(flash_file([(0x1000, pattern(100)), (0x3000, pattern(10, 5))]))
    here = drelvik.run(source, tmp_path / "here.raw")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        there = pool.submit(run_in_worker, source, tmp_path / "there.raw").result()
        failed = pool.submit(run_in_worker, tmp_path / "missing.mbn", tmp_path / "x.raw")
        with pytest.raises(drelvik.RunError) as caught:
            failed.result()
    assert type(there) is drelvik.Report
    assert fields(there)["blocks"] == fields(here)["blocks"] and there.log == here.log
    assert (tmp_path / "there.raw").read_bytes() == (tmp_path / "here.raw").read_bytes()
    error = caught.value
    assert str(error) == f'Cannot open file "{tmp_path}/missing.mbn". No such file or directory.'
    assert error.report.log == ["Reading BABE header..."] and error.report.error == str(error)
    assert error.report.exit_status == 1


# A report's state: (layout, header, format, byte order, input, keeps blocks, events,
# blocks, image, runs, loader, outputs, log, error, exit status); blocks, runs and log
# are packed bytes. The packers below build such bytes by hand.
BLOCKS, IMAGE, RUNS, LOADER, LOG = 7, 8, 9, 10, 12


def leb(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def zigzag(value, expected):
    d = (value - expected) & (2**64 - 1)
    d = d - 2**64 if d >= 2**63 else d
    return leb(((d << 1) ^ (d >> 63)) & (2**64 - 1))


def packed_runs(runs):
    """(image offset, length) pairs; each run's address is its offset's."""
    out, end = b"", 0
    for offset, length in runs:
        out += zigzag(offset, end) + leb(length)
        end = offset + length
    return out


def packed_blocks(blocks):
    """(image offset or None, size) pairs: blocks with no events, address or stated size."""
    out, file_end, image_end = b"", 0, 0
    for offset, size in blocks:
        out += bytes([0 if offset is None else 4]) + leb(size) + zigzag(file_end, file_end)
        file_end += size + 8
        if offset is not None:
            out += zigzag(offset, image_end)
            image_end = offset + size
    return out


def state_of(report):
    restore, (kind, state) = report.__reduce__()
    assert restore is drelvik._restore and kind == "Report"
    return list(state)


def restored(state):
    return drelvik._restore("Report", tuple(state))


@pytest.fixture(scope="module")
def travelling(tmp_path_factory):
    """Reports of both modes, a damaged and a wrapping image, and invalid headers."""
    folder = tmp_path_factory.mktemp("travelling")
    files = {
        "damaged": (flash_file([(0x1000, pattern(64)), (0x1020, pattern(64, 2)),
                                (0x10, pattern(8, 3)), (0x2000, pattern(16, 4), 0x10001)]), False),
        "wrapping": (flash_file([(0xFFFFFFF0, pattern(16)), (0x10, pattern(16, 5))]), False),
        "loader": (loader_file(100, 300), True),
        "invalid": (b"\xbe\xba" + bytes(900), False),
        "invalid loader": (b"\xbe\xba" + bytes(900), True),
    }
    made = {}
    for name, (data, loader) in files.items():
        path = folder / f"{name}.mbn"
        path.write_bytes(data)
        made[name] = drelvik.inspect(path, loader=loader)
    return made


def exercised(report):
    """Everything a restored report shows, which must never crash."""
    try:
        report.picture_svg(320)
        report.picture_svg()
    except ValueError as error:
        assert "keeps no record per block" in str(error) or "no picture" in str(error)
    shown = report.to_dict()
    fields(report)
    repr(report)
    assert pickle.loads(pickle.dumps(report)).to_dict() == shown
    return shown


def test_a_reports_state_is_compact(tmp_path):
    # 20,000 blocks of 16 bytes, each followed by a gap: as many runs of data.
    count = 20000
    source = tmp_path / "runs.mbn"
    source.write_bytes(flash_file([(0x1000 + 20 * i, pattern(16)) for i in range(count)],
                                  family=0x20))
    report = drelvik.inspect(source)
    assert len(report.blocks) == len(report.runs) == count
    # A block and a run in a few bytes each, not a tuple of their fields.
    assert len(pickle.dumps(report)) < 12 * count
    back = pickle.loads(pickle.dumps(report))
    assert fields(back) == fields(report)


def restored_or_refused(state, refused):
    """Restores and draws `state`, or sees it refused with the words `refused`."""
    if refused is None:
        exercised(restored(state))
    else:
        with pytest.raises(ValueError, match=refused):
            restored(state)


def image_of(length, runs, origin=0x1000):
    return (origin, length, max(0, length - sum(size for _, size in runs)))


@pytest.mark.parametrize("runs,refused", [
    ([(0, 100)], None),
    ([(0, 101)], "run 1 lies beyond the image"),
    ([(0, 102)], "run 1 lies beyond the image"),
    ([(99, 1)], None),
    ([(100, 1)], "run 1 lies beyond the image"),
    ([(101, 1)], "run 1 lies beyond the image"),
    ([(0, 10), (10, 10)], None),
    ([(0, 10), (9, 10)], "run 2 is not in address order"),
    ([(0, 10), (8, 10)], "run 2 is not in address order"),
    ([(50, 10), (0, 10)], "run 2 is not in address order"),
    ([(0, 10), (20, 0)], "run 2 is empty"),
])
def test_runs_must_lie_inside_the_image_in_order(travelling, runs, refused):
    state = state_of(travelling["damaged"])
    state[RUNS] = packed_runs(runs)
    state[IMAGE] = image_of(100, runs)
    state[BLOCKS] = b""
    restored_or_refused(state, refused)


# The image from 0xFFFFFFF0, 48 bytes: address 0 at offset 16.
@pytest.mark.parametrize("runs,refused", [
    ([(32, 16), (0, 16)], None),  # from address 0 first, then the origin's part
    ([(16, 32), (0, 16)], None),
    ([(0, 16), (32, 16)], "run 2 is not in address order"),
    ([(0, 17)], "run 1 passes the top of the address space"),
    ([(0, 18)], "run 1 passes the top of the address space"),
    ([(32, 16), (1, 15)], None),
])
def test_runs_of_a_wrapping_image_stop_at_the_top(travelling, runs, refused):
    state = state_of(travelling["wrapping"])
    assert state[IMAGE] == (-16, 48, 16)
    state[RUNS] = packed_runs(runs)
    state[IMAGE] = image_of(48, runs, origin=-16)
    restored_or_refused(state, refused)


@pytest.mark.parametrize("blocks,refused", [
    ([(0, 100)], None),
    ([(0, 101)], "block 1 lies beyond the image"),
    ([(None, 5), (99, 1)], None),
    ([(None, 5), (100, 1)], "block 2 lies beyond the image"),
    ([(None, 5), (101, 1)], "block 2 lies beyond the image"),
    ([(2**64 - 1, 2)], "block 1 lies beyond the image"),
])
def test_blocks_must_lie_inside_the_image(travelling, blocks, refused):
    state = state_of(travelling["damaged"])
    state[BLOCKS] = packed_blocks(blocks)
    state[RUNS] = packed_runs([(0, 100)])
    state[IMAGE] = image_of(100, [(0, 100)])
    restored_or_refused(state, refused)


def test_states_whose_parts_disagree_are_refused(travelling):
    damaged, loader = state_of(travelling["damaged"]), state_of(travelling["loader"])
    invalid = state_of(travelling["invalid"])
    prologue, payload = loader[LOADER][1], loader[LOADER][2]
    assert loader[LOADER] == (1196, (896, 100), (996, 200))
    cases = [
        (damaged, IMAGE, (None, 10, 10), "an image without an origin has bytes"),
        (damaged, IMAGE, (0x1000, 2**31, 2**31), "longer than an image can be"),
        (damaged, IMAGE, (0x1000, 10, 11), "more filler than bytes"),
        (damaged, IMAGE, (0x1000, damaged[IMAGE][1], damaged[IMAGE][2] + 1),
         "filler is not what its runs leave"),
        (damaged, IMAGE, None, "block 1 lies beyond the image"),
        (damaged, LOADER, loader[LOADER], "a flash file's report has a loader's parts"),
        (loader, BLOCKS, damaged[BLOCKS], "a loader file's report has blocks"),
        (loader, IMAGE, damaged[IMAGE], "a loader file's report has blocks, an image"),
        (invalid, IMAGE, damaged[IMAGE], "without a valid header has blocks, an image"),
        (loader, LOADER, (1196, prologue, None), "one part without the other"),
        (loader, LOADER, (1196, (895, 101), payload), "do not cover the file"),
        (loader, LOADER, (1196, (897, 99), payload), "do not cover the file"),
        (loader, LOADER, (1196, prologue, (996, 199)), "do not cover the file"),
        (loader, LOADER, (1196, prologue, (996, 201)), "do not cover the file"),
        (loader, LOADER, (1196, prologue, (997, 199)), "do not cover the file"),
        (loader, LOADER, (1196, (896, 301), (1197, 0)), "do not cover the file"),
        # A payload whose size wraps round to the file's end.
        (loader, LOADER, (1196, (896, 301), (1197, 2**64 - 1)), "do not cover the file"),
        (loader, LOADER, (1196, (896, 302), (1198, 0)), "do not cover the file"),
        (loader, LOADER, (1195, prologue, payload), "do not cover the file"),
        (loader, LOADER, (1197, prologue, payload), "do not cover the file"),
        (loader, LOADER, (800, (896, 0), (896, 2**64 - 96)), "do not cover the file"),
        (loader, LOADER, (2**48 + 1, None, None), "larger than a file can be"),
        (damaged, LOG, b"\x7f\x09Reading", "its log is cut short"),
        (damaged, BLOCKS, damaged[BLOCKS][:-1], "its blocks or runs are cut short"),
        (damaged, RUNS, damaged[RUNS] + b"\x80", "its blocks or runs are cut short"),
        (damaged, 0, 3, "a layout this version cannot read"),
        (damaged, 5, False, "keeps no record per block has blocks or runs"),
    ]
    for base, index, value, message in cases:
        state = list(base)
        state[index] = value
        with pytest.raises(ValueError, match=message):
            restored(state)
    # The loader's parts at their edges: all of the file in the prologue, or in the payload.
    for parts in [(1196, (896, 300), (1196, 0)), (1196, (896, 0), (896, 300)),
                  (2**48, None, None), (100, None, None)]:
        state = list(loader)
        state[LOADER] = parts
        exercised(restored(state))


def mutated(rng, state):
    """`state` with one to three of its fields changed the ways a hand or a wire would."""
    state = list(state)
    numbers = [0, 1, 2, -1, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63, 2**64 - 1, None,
               rng.randrange(-(2**40), 2**40)]

    def changed(value):
        if isinstance(value, bytes):
            data = bytearray(value)
            roll = rng.random()
            if data and roll < 0.3:
                data[rng.randrange(len(data))] = rng.randrange(256)
            elif roll < 0.5:
                data.insert(rng.randrange(len(data) + 1), rng.randrange(256))
            elif data and roll < 0.7:
                del data[rng.randrange(len(data)):]
            else:
                data = bytearray(rng.randrange(256) for _ in range(rng.randrange(12)))
            return bytes(data)
        if isinstance(value, tuple) and value:
            index = rng.randrange(len(value))
            return value[:index] + (changed(value[index]),) + value[index + 1:]
        if isinstance(value, bool):
            return not value
        if isinstance(value, str):
            return rng.choice(["flash", "loader", "raw", "elf", "big", "DB2020", "Blue", value])
        return rng.choice(numbers)

    for _ in range(rng.randrange(1, 4)):
        index = rng.randrange(1, len(state))
        state[index] = changed(state[index])
    return state


def test_random_and_mutated_states_are_restored_or_refused(travelling, tmp_path):
    rng = random.Random(34)
    bases = [state_of(report) for report in travelling.values()]
    for name, data, loader in random_files(34, 40):
        path = tmp_path / name
        path.write_bytes(data)
        bases.append(state_of(drelvik.inspect(path, loader=loader)))
    restored_count = 0
    for _ in range(3000):
        state = mutated(rng, rng.choice(bases))
        try:
            report = restored(state)
        except (ValueError, TypeError):
            continue
        exercised(report)
        restored_count += 1
    # Many changes keep a state whole (a CID, a byte of the log): those are drawn.
    assert restored_count > 300, restored_count


def test_states_of_earlier_versions_are_restored_and_checked(travelling):
    """Earlier versions' states held every block and run as a tuple of its fields."""
    report = travelling["damaged"]
    state = state_of(report)
    part = lambda value: value.__reduce__()[1][1]  # noqa: E731
    earlier = [part(report.header), *state[2:BLOCKS], tuple(part(b) for b in report.blocks),
               state[IMAGE], tuple(part(r) for r in report.runs), state[LOADER],
               state[LOADER + 1], tuple(os.fsencode(line) for line in report.log),
               *state[LOG + 1:]]
    assert fields(restored(earlier)) == fields(report)
    length = report.image.length
    beyond = list(earlier)
    beyond[RUNS - 1] = ((0x1000, 0, length + 1),)
    with pytest.raises(ValueError, match="run 1 lies beyond the image"):
        restored(beyond)
    misplaced = list(earlier)
    misplaced[RUNS - 1] = ((0x1001, 0, 64),) + earlier[RUNS - 1][1:]
    with pytest.raises(ValueError, match="run 1 is not at its image offset's address"):
        restored(misplaced)
