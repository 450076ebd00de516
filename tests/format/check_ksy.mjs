// Holds the Kaitai Struct description of the BABE format (docs/format/babe.ksy)
// against the generated files it describes and against drelvik-cli: the
// description is compiled to JavaScript, well-formed flash files of every family
// are made from a seeded generator, and for each file the parse must give the
// header fields and, block by block, the address, stated size and data offset
// that the generator laid down and that `drelvik-cli --json` reports. A few loader
// files are held against `drelvik-cli --json --loader` the same way.
//
//   node tests/format/check_ksy.mjs DRELVIK_CLI [SEED]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const compiler = require('kaitai-struct-compiler');
const yaml = require('js-yaml');
const { KaitaiStream } = require('kaitai-struct');

if (process.argv.length < 3) {
  console.error('usage: check_ksy.mjs DRELVIK_CLI [SEED]');
  process.exit(2);
}
const cli = path.resolve(process.argv[2]);
const seed = Number(process.argv[3] ?? 0xbabe);
if (!Number.isInteger(seed)) {
  console.error(`check_ksy.mjs: the seed must be an integer, not ${process.argv[3]}`);
  process.exit(2);
}
const ksyPath = fileURLToPath(new URL('../../docs/format/babe.ksy', import.meta.url));

const kHeaderSize = 0x380;
const kMaxBlockSize = 0x10000;

// --- The description, compiled and loaded ---------------------------------------
async function loadDescription() {
  let files;
  try {
    files = await compiler.compile('javascript', yaml.load(fs.readFileSync(ksyPath, 'utf8')), null, false);
  } catch (error) {
    console.error(`format description: ${ksyPath} does not compile:\n${error.message ?? error}`);
    process.exit(1);
  }
  const source = files['Babe.js'];
  if (!source) throw new Error(`the compiler gave no Babe.js (got ${Object.keys(files).join(', ')})`);
  // The generated module is UMD; hand it the runtime it asks for.
  const exports = {};
  new Function('exports', 'require', source)(exports, (name) => require(name));
  return exports.Babe;
}

// --- A seeded generator, so that a failing file comes back with the same seed -----
function mulberry32(state) {
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = mulberry32(seed);
const below = (n) => Math.floor(random() * n);
const pick = (items) => items[below(items.length)];
const randomBytes = (count) => Uint8Array.from({ length: count }, () => below(256));

// Header bytes that are not read are random too: the description must not read them.
function makeHeader({ family, blockCount, prologueSize = below(0x7fffffff) }) {
  const header = randomBytes(kHeaderSize);
  const view = new DataView(header.buffer);
  header[0] = 0xba;
  header[1] = 0xbe;
  header[4] = pick([0x60, 0xff, 0x00, 0x61, below(256)]);
  header[10] = pick([0x10, 0x01, below(256)]);
  header[11] = pick([0x10, 0x01, below(256)]);
  header[12] = family;
  header[16] = below(256);
  view.setInt32(552, prologueSize, true);
  view.setInt32(744, blockCount, true);
  return header;
}

function entryWidthOf(family) {
  return family === 0x20 ? 1 : 20;
}

// A flash file: header, block table of random bytes (never all zero), the blocks,
// then trailing bytes that must not be taken for a block. `sizes` and `addresses`
// give the blocks, `blockCount` the header's count where it is not their number;
// the result records where each block's data was put.
function makeFlash({ family, sizes, addresses, trailing, blockCount = sizes.length }) {
  const header = makeHeader({ family, blockCount });
  const table = randomBytes(sizes.length * entryWidthOf(family));
  if (table.length > 0) table[0] |= 1;
  const pieces = [header, table];
  const blocks = [];
  let offset = kHeaderSize + table.length;
  sizes.forEach((size, i) => {
    const blockHeader = new Uint8Array(8);
    const view = new DataView(blockHeader.buffer);
    view.setUint32(0, addresses[i] >>> 0, true);
    view.setInt32(4, size, true);
    const data = randomBytes(size);
    pieces.push(blockHeader, data);
    blocks.push({ address: addresses[i] >>> 0, size, fileOffset: offset + 8, data });
    offset += 8 + size;
  });
  pieces.push(trailing);
  return { bytes: Buffer.concat(pieces), header, blockCount, blocks };
}

// Addresses that mostly rise with small gaps (the image stays small), now and then
// step back onto an earlier block, and wrap around 2^32 where the start is high.
function addressesFor(sizes, start) {
  const addresses = [];
  let next = start >>> 0;
  for (const size of sizes) {
    addresses.push(next);
    const step = random() < 0.1 ? -below(2 * size + 1) : size + pick([0, 0, 1, below(4096)]);
    next = (next + step) >>> 0;
  }
  return addresses;
}

function randomSize() {
  return pick([0, 1, kMaxBlockSize, 2 * below(512) + 1, below(4096), below(kMaxBlockSize + 1)]);
}

function randomStart() {
  return pick([0, 0xfffffff0, 0x80000000 + below(0x10000), 0xffff0000, below(0x100000000)]);
}

// The cases that the format's corners call for, then random files of every family.
const flashCases = [
  { name: 'family 0x20, no block', family: 0x20, sizes: [], start: 0x1000 },
  { name: 'family 0x21, no block', family: 0x21, sizes: [], start: 0x1000 },
  { name: 'family 0x20, one empty block', family: 0x20, sizes: [0], start: 0x2000 },
  { name: 'family 0x21, one byte', family: 0x21, sizes: [1], start: 0x80000000 },
  { name: 'family 0x20, full blocks across 2^32', family: 0x20, sizes: [16, kMaxBlockSize, kMaxBlockSize], start: 0xfffffff0 },
  { name: 'family 0x21, odd sizes at high-bit addresses', family: 0x21, sizes: [3, 1, 255, 4097, 0, 65535], start: 0xc0000000 },
  { name: 'family 0x20, a few hundred blocks', family: 0x20, sizes: Array.from({ length: 300 }, () => below(300)), start: 0x00100000 },
  { name: 'family 0x21, a few hundred blocks', family: 0x21, sizes: Array.from({ length: 257 }, () => 2 * below(200) + 1), start: 0xfff00000 },
  { name: 'unnamed family 0x07 (entry width 20)', family: 0x07, sizes: [8, 9, 10], start: 0xfffffff0 },
  { name: 'negative block count: no table, no block', family: 0x21, sizes: [], blockCount: -1, start: 0 },
];
for (let i = 0; i < 24; i += 1) {
  const count = pick([0, 1, 2, 5, 17, 64, 200]);
  flashCases.push({
    name: `random flash file #${i + 1}`,
    family: pick([0x20, 0x21, 0x20, 0x21, below(256)]),
    sizes: Array.from({ length: count }, () => (count > 20 ? below(1024) : randomSize())),
    start: randomStart(),
  });
}

// --- The checks ----------------------------------------------------------------------
const failures = [];
let files = 0;
let blocksCompared = 0;
function expectEqual(where, what, actual, expected) {
  if (actual !== expected) failures.push(`${where}: ${what} is ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

function runCli(folder, args) {
  const result = spawnSync(cli, ['--json', ...args], { cwd: folder, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (result.error) throw new Error(`cannot run ${cli}: ${result.error.message}`);
  try {
    return JSON.parse(result.stdout);
  } catch {
    throw new Error(`${cli} ${args.join(' ')} printed no JSON (exit ${result.status}):\n${result.stdout}${result.stderr}`);
  }
}

const colourNames = { 0x60: 'Brown', 0xff: 'Blue' };
function platformName(Babe, header) {
  const name = header.family === Babe.Family.DB2000_DB2010
    ? Babe.PlatformDb20[header.platformDb20]
    : header.family === Babe.Family.DB2020 ? Babe.PlatformDb21[header.platformDb21] : undefined;
  return name ? name.toUpperCase() : 'unknown';
}

// Header fields as the description reads them, against the generated bytes and the
// tool's report.
function checkHeader(Babe, where, parsed, bytes, reported) {
  expectEqual(where, 'family (generated)', parsed.family, bytes[12]);
  expectEqual(where, 'cid (generated)', parsed.cid, bytes[16]);
  expectEqual(where, 'family', parsed.family, reported.family);
  expectEqual(where, 'cid', parsed.cid, reported.cid);
  expectEqual(where, 'colour', colourNames[parsed.colour] ?? 'Red', reported.colour);
  expectEqual(where, 'platform', platformName(Babe, parsed), reported.platform);
}

function checkFlash(Babe, folder, testCase, index) {
  const addresses = addressesFor(testCase.sizes, testCase.start);
  const trailing = pick([new Uint8Array(0), randomBytes(1 + below(100)), randomBytes(8)]);
  const file = makeFlash({ ...testCase, addresses, trailing });
  const input = path.join(folder, `flash-${index}.mbn`);
  fs.writeFileSync(input, file.bytes);
  const where = `${testCase.name} (${path.basename(input)}, seed ${seed})`;

  const parsed = new Babe(new KaitaiStream(file.bytes));
  const report = runCli(folder, [input, path.join(folder, 'out.raw')]);
  expectEqual(where, 'drelvik-cli mode', report.mode, 'flash');
  expectEqual(where, 'drelvik-cli error', report.error, null);

  checkHeader(Babe, where, parsed.header, file.header, report.header);
  expectEqual(where, 'blockCount (generated)', parsed.header.blockCount, file.blockCount);
  expectEqual(where, 'blockCount', parsed.header.blockCount, report.header.blockCount);
  expectEqual(where, 'entryWidth (generated)', parsed.header.entryWidth, entryWidthOf(testCase.family));
  expectEqual(where, 'entryWidth', parsed.header.entryWidth, report.header.entryWidth);
  expectEqual(where, 'block table length', parsed.blockTable?.length ?? 0, file.blocks.length * entryWidthOf(testCase.family));

  expectEqual(where, 'number of blocks parsed', parsed.blocks.length, file.blocks.length);
  expectEqual(where, 'number of blocks reported', report.blocks.length, parsed.blocks.length);
  parsed.blocks.forEach((block, i) => {
    const at = `${where}, block ${i + 1}`;
    const made = file.blocks[i];
    if (made) {
      expectEqual(at, 'address (generated)', block.address, made.address);
      expectEqual(at, 'size (generated)', block.lenData, made.size);
      expectEqual(at, 'data offset (generated)', block.ofsData, made.fileOffset);
      expectEqual(at, 'data (generated)', Buffer.compare(Buffer.from(block.data), Buffer.from(made.data)), 0);
    }
    const entry = report.blocks[i];
    if (!entry) return;
    blocksCompared += 1;
    expectEqual(at, 'number', entry.number, i + 1);
    expectEqual(at, 'address', block.address, entry.address);
    expectEqual(at, 'statedSize', block.lenData, entry.statedSize);
    expectEqual(at, 'fileOffset', block.ofsData, entry.fileOffset);
  });
}

// A loader file: the prologue and payload the description reads are the two files
// the tool writes.
function checkLoader(Babe, folder, prologueSize, payloadSize, index) {
  const header = makeHeader({ family: pick([0x20, 0x21, below(256)]), blockCount: below(0x7fffffff), prologueSize });
  const bytes = Buffer.concat([header, randomBytes(prologueSize + payloadSize)]);
  const input = path.join(folder, `loader-${index}.mbn`);
  fs.writeFileSync(input, bytes);
  const where = `loader, prologue ${prologueSize}, payload ${payloadSize} (${path.basename(input)}, seed ${seed})`;

  const parsed = new Babe.LoaderFile(new KaitaiStream(bytes));
  const report = runCli(folder, ['--loader', input, `ldr-${index}.raw`]);
  expectEqual(where, 'drelvik-cli mode', report.mode, 'loader');
  expectEqual(where, 'drelvik-cli error', report.error, null);
  checkHeader(Babe, where, parsed.header, header, report.header);
  expectEqual(where, 'prologueSize', parsed.header.prologueSize, report.header.prologueSize);
  expectEqual(where, 'prologue size (generated)', parsed.prologue.length, prologueSize);
  expectEqual(where, 'prologue size', parsed.prologue.length, report.loader.prologue.size);
  expectEqual(where, 'payload size (generated)', parsed.payload.length, payloadSize);
  expectEqual(where, 'payload size', parsed.payload.length, report.loader.payload.size);
  expectEqual(where, 'payload offset', kHeaderSize + parsed.prologue.length, report.loader.payload.offset);
  for (const [suffix, read] of [['_PROLOGUE', parsed.prologue], ['_PAYLOAD', parsed.payload]]) {
    const written = fs.readFileSync(path.join(folder, `ldr-${index}${suffix}.raw`));
    expectEqual(where, `bytes of the ${suffix} file`, Buffer.compare(written, Buffer.from(read)), 0);
  }
}

const Babe = await loadDescription();
const probe = spawnSync(cli, ['--version'], { encoding: 'utf8' });
if (probe.error || probe.status !== 0) {
  console.error(`format description: cannot run ${cli}: ${probe.error?.message ?? probe.stderr}`);
  process.exit(1);
}
const folder = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'drelvik-format.'));
// A file the description cannot parse, or the tool cannot report, is one failure
// among the others.
function checkFile(name, fileName, check) {
  files += 1;
  try {
    check();
  } catch (error) {
    failures.push(`${name} (${fileName}, seed ${seed}): ${error.message}`);
  }
}
try {
  flashCases.forEach((testCase, i) =>
    checkFile(testCase.name, `flash-${i + 1}.mbn`, () => checkFlash(Babe, folder, testCase, i + 1)));
  [[0, 0], [0, 17], [1000, 8104], [below(4096), below(4096)]].forEach(([prologue, payload], i) =>
    checkFile(`loader, prologue ${prologue}, payload ${payload}`, `loader-${i + 1}.mbn`,
      () => checkLoader(Babe, folder, prologue, payload, i + 1)));
} finally {
  // A failing run leaves its files behind for a look with a hex viewer.
  if (failures.length === 0) fs.rmSync(folder, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.error(failures.slice(0, 40).join('\n'));
  if (failures.length > 40) console.error(`... and ${failures.length - 40} more`);
  console.error(`format description: ${failures.length} mismatches in ${files} files (seed ${seed}); the files are in ${folder}`);
  process.exit(1);
}
console.log(`format description: ${files} files checked against drelvik-cli, ${blocksCompared} blocks compared (seed ${seed})`);
