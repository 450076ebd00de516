meta:
  id: babe
  title: BABE flash file
  file-extension:
    - mbn
    - bin
  endian: le
doc: |
  A BABE flash file as Drelvik reads it: the 896-byte header, the block table
  behind it, then the flash blocks back to back, each a load address and a size
  followed by its data. Bytes behind the last block are not read.

  This type describes well-formed flash files. A loader file has the same
  header followed by a prologue and a payload; read it with `loader_file`.
seq:
  - id: header
    size: 0x380
    type: header
  - id: block_table
    size: header.block_count * header.entry_width
    if: header.block_count > 0
    doc: |
      One entry of `header.entry_width` bytes per block. Drelvik skips the
      table and never interprets it.
  - id: blocks
    type: block(_io.pos)
    repeat: expr
    repeat-expr: header.block_count
    doc: No block at all when the header's block count is zero or less.
types:
  header:
    doc: |
      The first 896 bytes of every BABE file, flash or loader. Only the fields
      below are read; all other bytes are carried along unread. A header is
      valid exactly when it starts with the magic; no other value (colour,
      family, platform, CID) makes it invalid.
    seq:
      - id: magic
        contents: [0xba, 0xbe]
    instances:
      colour:
        pos: 0x04
        type: u1
        enum: colour
        doc: Any value other than Brown or Blue reads as Red.
      platform_db20:
        pos: 0x0a
        type: u1
        enum: platform_db20
        if: family == family::db2000_db2010
        doc: Read only in family 0x20; any other value is an unknown platform.
      platform_db21:
        pos: 0x0b
        type: u1
        enum: platform_db21
        if: family == family::db2020
        doc: Read only in family 0x21; any other value is an unknown platform.
      family:
        pos: 0x0c
        type: u1
        enum: family
        doc: Names the platform family and sets `entry_width`.
      cid:
        pos: 0x10
        type: u1
      prologue_size:
        pos: 0x228
        type: s4
        doc: Size of the prologue of a loader file.
      block_count:
        pos: 0x2e8
        type: s4
        doc: Number of flash blocks in a flash file.
      entry_width:
        value: 'family == family::db2000_db2010 ? 1 : 20'
        doc: |
          Width in bytes of one block table entry: 1 in family 0x20, 20 for
          every other family byte (0x21 included).
  block:
    doc: |
      A flash block: its 8-byte header, then `len_data` bytes of data that
      load at `address`.
    params:
      - id: ofs_header
        type: u4
        doc: File offset of this block's 8-byte header.
    seq:
      - id: address
        type: u4
        doc: Load address of the block's first byte.
      - id: len_data
        type: s4
        valid:
          min: 0
          max: 0x10000
        doc: |
          Number of data bytes, 0 to 65536 in a well-formed file. Drelvik
          takes a larger or negative size as an invalid block and compensates:
          it reads the bytes left in the file behind the block's header, at
          most 65536, and goes on with the next block behind them. That
          reading is not modelled here.
      - id: data
        size: len_data
    instances:
      ofs_data:
        value: ofs_header + 8
        doc: File offset of the block's data, just behind its header.
  loader_file:
    doc: |
      A BABE loader file: the header, then a prologue of the header's
      `prologue_size` bytes and a payload that runs to the end of the file.
    seq:
      - id: header
        size: 0x380
        type: header
      - id: prologue
        size: header.prologue_size
      - id: payload
        size-eos: true
enums:
  colour:
    0x60: brown
    0xff: blue
  family:
    0x20: db2000_db2010
    0x21: db2020
  platform_db20:
    0x01: db2000
    0x10: db2010
  platform_db21:
    0x10: db2020
