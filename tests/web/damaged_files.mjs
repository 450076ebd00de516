// Damaged files the page's tests and benchmarks build for themselves.

// A flash file of `count` 16-byte blocks, all at one address: each block after the
// first lies over the one before, which the log says in a line of its own.
export function overlappingBlocks(count) {
  const kHeader = 896;
  const kEntry = 20;  // the family byte 0x21 (DB2020) gives 20-byte entries
  const bytes = Buffer.alloc(kHeader + count * kEntry + count * 24);
  bytes[0] = 0xba;
  bytes[1] = 0xbe;
  bytes[11] = 0x10;
  bytes[12] = 0x21;
  bytes.writeInt32LE(count, 744);
  for (let at = kHeader + count * kEntry; at < bytes.length; at += 24) {
    bytes.writeInt32LE(0x1000, at);
    bytes.writeInt32LE(16, at + 4);
  }
  return bytes;
}
