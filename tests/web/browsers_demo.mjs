// Runs the page once in each browser through browsers.mjs and says how long it
// took: a file that is not BABE, then a loader file whose two parts are
// downloaded and checked, the worker reached through the bridge, and no request
// leaving 127.0.0.1.
//
//   node tests/web/browsers_demo.mjs SITE_DIR
//
// BROWSERS chooses the browsers (default "chromium,firefox").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  browserKinds, bridgeWorkers, downloadLink, evaluateInWorker, launchBrowser, serveSite,
} from './browsers.mjs';

if (process.argv.length !== 3) {
  console.error('usage: browsers_demo.mjs SITE_DIR');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'drelvik-browsers.'));
let failures = 0;

function check(what, ok, detail = '') {
  if (ok) return;
  failures += 1;
  console.error(`FAIL ${what}${detail ? `: ${detail}` : ''}`);
}

// A loader file: the header, a prologue of 1000 bytes and a payload of 64 MiB,
// large enough to be still on its way to the disk when its download begins;
// every byte after the magic differs from its neighbours.
const kPayloadBytes = 64 * 2 ** 20;
function loaderFile() {
  const bytes = Buffer.alloc(896 + 1000 + kPayloadBytes);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  bytes[0] = 0xba;
  bytes[1] = 0xbe;
  bytes.writeInt32LE(1000, 552);
  return bytes;
}
const loader = path.join(work, 'ldr.mbn');
fs.writeFileSync(loader, loaderFile());
const notBabe = path.join(work, 'notes.txt');
fs.writeFileSync(notBabe, 'not a flash file\n'.repeat(100));

const site = await serveSite(process.argv[2]);

async function runOnce(page, file, { output, loaderMode }) {
  await (await page.$('#file')).uploadFile(file);
  await page.$eval('#output', (element, value) => { element.value = value; }, output);
  await page.$eval('#loader', (element, value) => { element.checked = value; }, loaderMode);
  const started = Date.now();
  await page.click('#process');
  await page.waitForFunction(() => document.body.dataset.state === 'idle' &&
                                   document.getElementById('status').dataset.exitStatus !== undefined,
                             { timeout: 60000 });
  const took = Date.now() - started;
  return {
    took,
    log: await page.$eval('#log', (element) => element.textContent),
    links: await page.$$('#downloads a[download]'),
  };
}

async function demo(kind) {
  const launchedAt = Date.now();
  const { browser, page } = await launchBrowser(kind);
  const launched = Date.now() - launchedAt;
  try {
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await bridgeWorkers(page);
    await page.goto(`${site.origin}/`);

    const limit = await evaluateInWorker(page, async (factor) => (await engine).maxFileBytes * factor, 1);
    check(`${kind}: the worker's engine answers through the bridge`, Number.isInteger(limit) && limit > 0, String(limit));
    // A second question after the first: had the first reached the page's own
    // handler as a run, that run would have ended by now.
    await evaluateInWorker(page, () => true);
    const untouched = await page.evaluate(() => ({ log: document.getElementById('log').textContent,
                                                   ended: 'exitStatus' in document.getElementById('status').dataset }));
    check(`${kind}: the bridge's messages start no run`, untouched.log === '' && !untouched.ended,
          JSON.stringify(untouched));

    const invalid = await runOnce(page, notBabe, { output: 'notes.raw', loaderMode: false });
    check(`${kind}: a file that is not BABE`, invalid.log === 'Reading BABE header...\nHeader is invalid!\n',
          JSON.stringify(invalid.log));
    check(`${kind}: nothing to download after it`, invalid.links.length === 0, `${invalid.links.length} links`);

    const run = await runOnce(page, loader, { output: 'grüße fw.bin', loaderMode: true });
    for (const line of ['Parologue size: 1000 (0x3E8) bytes.', `Payload size: ${kPayloadBytes} (0x${kPayloadBytes.toString(16).toUpperCase()}) bytes.`]) {
      check(`${kind}: the loader run logs "${line}"`, run.log.split('\n').includes(line), JSON.stringify(run.log));
    }
    const bytes = loaderFile();
    const expected = { 'grüße fw_PROLOGUE.bin': bytes.subarray(896, 1896), 'grüße fw_PAYLOAD.bin': bytes.subarray(1896) };
    const downloadsAt = Date.now();
    const got = {};
    for (const link of run.links) {
      const file = await downloadLink(page, path.join(work, kind), link);
      got[file.name] = file.bytes;
    }
    const downloaded = Date.now() - downloadsAt;
    check(`${kind}: the downloads' names`, Object.keys(got).sort().join(' | ') === Object.keys(expected).sort().join(' | '),
          Object.keys(got).join(' | '));
    for (const [name, want] of Object.entries(expected)) {
      check(`${kind}: the bytes of ${name}`, got[name]?.equals(want) === true,
            `${got[name]?.length ?? 'no'} bytes, ${want.length} expected`);
    }
    // Once more into the same folder: the browser keeps or replaces the first
    // file, and downloadLink names the file it really wrote.
    const first = await run.links[0].evaluate((a) => a.download);
    const again = await downloadLink(page, path.join(work, kind), run.links[0]);
    const onDisk = fs.readdirSync(path.join(work, kind)).sort().join(' | ');
    check(`${kind}: the names downloadLink gave are the files on disk`,
          onDisk === [...new Set([...Object.keys(got), again.name])].sort().join(' | '), onDisk);
    check(`${kind}: the second download holds the same bytes`, got[first]?.equals(again.bytes) === true);
    // A link to a blob: URL that names no blob: Chromium cancels its download,
    // Firefox never starts one. (Firefox still serves a revoked URL for a while.)
    await run.links[1].evaluate((a) => { a.href = `blob:${location.origin}/00000000-0000-4000-8000-000000000000`; });
    const refused = await downloadLink(page, path.join(work, `${kind}-no-blob`), run.links[1], { timeout: 5000 })
      .then((file) => `downloaded ${file.bytes.length} bytes`, (error) => error.message);
    check(`${kind}: the download of a link to no blob fails`, /was canceled|to begin$/.test(refused), refused);

    const shot = await page.screenshot();
    check(`${kind}: a screenshot`, shot.subarray(1, 4).toString() === 'PNG', `${shot.length} bytes`);
    check(`${kind}: the page's requests are seen`, requests.some((url) => url.endsWith('/page.js')), requests.join(' '));
    const foreign = requests.filter((url) => !url.startsWith(site.origin) && !/^(blob|data):/.test(url));
    check(`${kind}: no request left 127.0.0.1`, foreign.length === 0, foreign.join(' '));
    check(`${kind}: no script error on the page`, errors.length === 0, errors.join(' | '));
    console.log(`${kind} ${await browser.version()}: launched in ${launched} ms, loader run ${run.took} ms, ` +
                `2 downloads in ${downloaded} ms, the same link again saved as "${again.name}"`);
  } finally {
    await browser.close();
  }
}

try {
  for (const kind of browserKinds(process.env.BROWSERS || 'chromium,firefox')) await demo(kind);
} finally {
  await site.close();
}
if (failures === 0) fs.rmSync(work, { recursive: true, force: true });
process.exit(failures === 0 ? 0 : 1);
