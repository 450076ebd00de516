"""BABE files built in Python: a seeded generator of well-formed and damaged files."""

import random
import struct

HEADER_SIZE = 896
BLOCK_COUNT_OFFSET = 744
PROLOGUE_OFFSET = 552
INT_MIN = -(2**31)
INT_MAX = 2**31 - 1


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def header(family=0x21):
    """A valid header of `family`, as the tool's own test files make it."""
    data = bytearray(HEADER_SIZE)
    data[0:2] = b"\xba\xbe"
    data[12] = family
    if family == 0x21:
        data[11] = 0x10
    if family == 0x20:
        data[10] = 0x10
    return data


def pattern(count, seed=1):
    return bytes((seed + i * 7) % 251 for i in range(count))


def flash_file(blocks, family=0x21, block_count=None, table_entries=None):
    """Header + table + blocks; `blocks` holds (address, data) or (address, data, stated size
    or None)."""
    count = len(blocks) if block_count is None else block_count
    width = 1 if family == 0x20 else 20
    if table_entries is None:
        table_entries = max(len(blocks), count) if 0 < count <= 0x10000 else len(blocks)
    data = header(family)
    data[BLOCK_COUNT_OFFSET : BLOCK_COUNT_OFFSET + 4] = le32(count)
    data += bytes(table_entries * width)
    for address, payload, *stated in blocks:
        stated = stated[0] if stated else None
        data += le32(address) + le32(len(payload) if stated is None else stated) + payload
    return bytes(data)


def loader_file(prologue_size, body_size):
    data = header()
    data[PROLOGUE_OFFSET : PROLOGUE_OFFSET + 4] = le32(prologue_size)
    return bytes(data) + pattern(body_size, 3)


def _stated(rng, actual):
    """A block's stated size: mostly true, else one of the sizes that break a reader."""
    return rng.choice(
        [None] * 6
        + [-1, -5, INT_MIN, INT_MAX, 0x10001, 0x20000, actual + rng.randrange(1, 5000)]
    )


def _address(rng, origin):
    # Near the first block, or half the address space away (out of range either way
    # round), so that no image grows beyond a few hundred kilobytes.
    if rng.random() < 0.8:
        return (origin + rng.randrange(-0x200, 0x4000)) & 0xFFFFFFFF
    return (origin + rng.randrange(0x80000000, 0x100000000)) & 0xFFFFFFFF


def random_flash(rng):
    family = rng.choice([0x20, 0x21, 0x21, 0x00, rng.randrange(256)])
    origin = rng.choice([0, 0x1000, 0x08000000, 0x7FFFF000, 0xFFFFFF00, rng.randrange(2**32)])
    blocks = []
    for _ in range(rng.randrange(0, 7)):
        size = rng.choice([0, 1, 16, rng.randrange(1, 3000), rng.randrange(65530, 70000)])
        address = origin if not blocks else _address(rng, origin)
        blocks.append((address, pattern(size, rng.randrange(1, 250)), _stated(rng, size)))
    count = rng.choice(
        [None] * 5 + [0, -1, INT_MIN, INT_MAX, 0x7FFFFFF0, len(blocks) + rng.randrange(1, 50),
                      max(0, len(blocks) - 1), rng.randrange(INT_MIN, INT_MAX)]
    )
    table = None
    if count is not None and rng.random() < 0.3:
        table = rng.randrange(0, 40)  # a table that disagrees with the count
    data = flash_file(blocks, family, count, table)
    return _damaged(rng, data)


def random_loader(rng):
    body = rng.choice([0, 1, 3, rng.randrange(0, 5000)])
    prologue = rng.choice(
        [0, body, max(0, body - 1), body + 1, -1, INT_MIN, INT_MAX, rng.randrange(0, body + 2),
         rng.randrange(INT_MIN, INT_MAX)]
    )
    return _damaged(rng, loader_file(prologue, body))


def _damaged(rng, data):
    data = bytearray(data)
    roll = rng.random()
    if roll < 0.25 and len(data) > 0:  # cut anywhere, header included
        del data[rng.randrange(0, len(data)) :]
    elif roll < 0.35 and len(data) > HEADER_SIZE:  # cut just behind the header
        del data[HEADER_SIZE + rng.randrange(0, 30) :]
    if rng.random() < 0.05 and len(data) >= 2:  # a broken magic
        data[rng.randrange(2)] ^= 0xFF
    if rng.random() < 0.3 and len(data) > 16:  # colour, platform and CID bytes
        for offset in (4, 10, 11, 16):
            if rng.random() < 0.5:
                data[offset] = rng.randrange(256)
    return bytes(data)


def random_files(seed, count):
    """`count` (name, bytes, loader) triples from one seed: flash and loader files alike,
    each now and then taken the other way (a flash file split as a loader file)."""
    rng = random.Random(seed)
    files = []
    for index in range(count):
        loader = rng.random() < 0.3
        data = random_loader(rng) if loader else random_flash(rng)
        if rng.random() < 0.1:
            loader = not loader
        files.append((f"random-{seed}-{index}", data, loader))
    return files
