// Drives the browser page in headless Chromium and holds it against drelvik-cli:
// for every file of the samples table the page's log lines, exit status, error
// text and downloaded files must be what drelvik-cli prints and writes for the
// same file. Then the page's own paths: a file dropped on it, a run with no file,
// an output that outgrows the memory the page allows, the page kept responsive
// during a long run, and no request leaving 127.0.0.1.
//
//   node tests/web/page_test.mjs SITE_DIR DRELVIK_CLI SAMPLES_PROGRAM [SCREENSHOT.png]
//
// CHROMIUM names the browser (default /usr/bin/chromium).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

if (process.argv.length < 5) {
  console.error('usage: page_test.mjs SITE_DIR DRELVIK_CLI SAMPLES_PROGRAM [SCREENSHOT.png]');
  process.exit(2);
}
const [site, cli, samplesProgram, screenshot] = process.argv.slice(2).map((arg) => path.resolve(arg));
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'drelvik-web.'));
let failures = 0;
let checks = 0;
let compared = 0;

function check(what, ok, detail) {
  checks += 1;
  if (ok) return;
  failures += 1;
  console.error(`FAIL ${what}${detail ? `\n${detail}` : ''}`);
}

function sameText(what, page, expected) {
  check(what, page === expected, `  page: ${JSON.stringify(page)}\n  cli:  ${JSON.stringify(expected)}`);
}

// --- The site, served as any static host would, on a port of its own ---------
const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml',
};
const server = http.createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, 'http://host').pathname);
  const file = path.join(site, name === '/' ? 'index.html' : path.normalize(name));
  fs.readFile(file, (error, data) => {
    if (error || !file.startsWith(path.resolve(site))) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
    response.end(data);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// --- drelvik-cli on a case: its lines, status, error and the files it wrote ----
function runCli(folder, flags, input, output) {
  const before = new Map(fs.readdirSync(folder).map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  const args = [...(flags ? [flags] : []), '--', input, output];
  const result = spawnSync(cli, args, { cwd: folder, encoding: 'utf8' });
  const files = {};
  for (const name of fs.readdirSync(folder)) {
    const bytes = fs.readFileSync(path.join(folder, name));
    if (!before.has(name) || !before.get(name).equals(bytes)) files[name] = bytes;
  }
  return {
    lines: result.stdout.split('\n').slice(0, -1),
    status: result.status,
    error: result.stderr.trim(),
    files,
  };
}

// --- The page ---------------------------------------------------------------
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
const page = await browser.newPage();
await page.setViewport({ width: 1000, height: 620 });
const foreignRequests = [];
page.on('request', (request) => {
  const url = request.url();
  if (!url.startsWith(origin) && !url.startsWith('blob:') && !url.startsWith('data:')) foreignRequests.push(url);
});
page.on('pageerror', (error) => check('no script error on the page', false, `  ${error.message}`));
// Downloads land in a folder per case, reported by the browser when complete.
const browserSession = await browser.target().createCDPSession();
const finishedDownloads = new Map();
browserSession.on('Browser.downloadWillBegin', (event) => finishedDownloads.set(event.guid, { name: event.suggestedFilename }));
browserSession.on('Browser.downloadProgress', (event) => {
  const download = finishedDownloads.get(event.guid);
  if (download && (event.state === 'completed' || event.state === 'canceled')) {
    download.state = event.state;
    download.resolve?.();
  }
});

await page.goto(`${origin}/`);
sameText('page title', await page.title(), 'Drelvik');
for (const id of ['file', 'loader', 'output', 'process', 'log', 'downloads']) {
  check(`control #${id} exists`, (await page.$(`#${id}`)) !== null);
}

async function setFields({ output, loader }) {
  await page.$eval('#output', (element, value) => { element.value = value; }, output);
  await page.$eval('#loader', (element, value) => { element.checked = value; }, loader);
}

// Presses Process and waits for the run's end; notes the states the page went through.
async function pressProcess() {
  await page.evaluate(() => {
    window.seenStates = [];
    const note = () => window.seenStates.push({
      state: document.body.dataset.state,
      disabled: document.getElementById('process').disabled,
      busyShown: !document.getElementById('busy').hidden,
    });
    window.stateWatch?.disconnect();
    window.stateWatch = new MutationObserver(note);
    window.stateWatch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  });
  await page.click('#process');
  await page.waitForFunction(() => document.body.dataset.state === 'idle' &&
                                   document.getElementById('status').dataset.exitStatus !== undefined,
                             { timeout: 120000 });
  return page.evaluate(() => ({
    lines: document.getElementById('log').textContent.split('\n').slice(0, -1),
    status: Number(document.getElementById('status').dataset.exitStatus),
    error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
    links: [...document.querySelectorAll('#downloads a[download]')].map((a) => a.download),
    states: window.seenStates,
  }));
}

async function download(folder) {
  await browserSession.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const files = {};
  for (const link of await page.$$('#downloads a[download]')) {
    const name = await link.evaluate((a) => a.download);
    const seen = new Set(finishedDownloads.keys());
    await link.click();
    const guid = await waitFor(() => [...finishedDownloads.keys()].find((key) => !seen.has(key)));
    const entry = finishedDownloads.get(guid);
    if (!entry.state) await new Promise((resolve) => { entry.resolve = resolve; });
    check(`download of ${name} completes`, entry.state === 'completed');
    if (entry.state === 'completed') files[name] = fs.readFileSync(path.join(folder, entry.name));
  }
  return files;
}

async function waitFor(find) {
  for (let tries = 0; tries < 600; tries += 1) {
    const found = find();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('timed out');
}

function compareRun(name, pageRun, pageFiles, cliRun) {
  sameText(`${name}: log lines`, pageRun.lines.join('\n'), cliRun.lines.join('\n'));
  sameText(`${name}: exit status`, pageRun.status, cliRun.status);
  sameText(`${name}: error text`, pageRun.error, cliRun.error);
  sameText(`${name}: files`, Object.keys(pageFiles).sort().join(' | '), Object.keys(cliRun.files).sort().join(' | '));
  for (const [file, bytes] of Object.entries(cliRun.files)) {
    if (pageFiles[file]) check(`${name}: bytes of ${file}`, pageFiles[file].equals(bytes),
                               `  page ${pageFiles[file].length} bytes, cli ${bytes.length} bytes`);
  }
  const working = pageRun.states.find((seen) => seen.state === 'working');
  check(`${name}: button disabled and busy shown while working`,
        working !== undefined && working.disabled && working.busyShown, JSON.stringify(pageRun.states));
}

// Runs a case on both sides. `give` hands the input file to the page.
async function compareCase(name, flags, input, output, folder, give) {
  compared += 1;
  const cliFolder = path.join(work, 'cli', name);
  fs.cpSync(folder, cliFolder, { recursive: true });
  const cliRun = runCli(cliFolder, flags, input, output);
  await give(path.join(folder, input));
  await setFields({ output, loader: flags === '--loader' });
  const pageRun = await pressProcess();
  const downloads = path.join(work, 'downloads', name);
  fs.mkdirSync(downloads, { recursive: true });
  compareRun(name, pageRun, await download(downloads), cliRun);
  return pageRun;
}

const chooseFile = async (file) => (await page.$('#file')).uploadFile(file);

// Every file of the samples table.
const table = execFileSync(samplesProgram, [path.join(work, 'in')], { encoding: 'utf8' }).trim().split('\n');
for (const row of table) {
  const [name, flags, input, output] = row.split('|');
  await compareCase(name, flags, input, output, path.join(work, 'in', name), chooseFile);
}
if (screenshot) await page.screenshot({ path: screenshot });

// A file dropped on the page is the input, and Output follows its name.
{
  const folder = path.join(work, 'in', 'loader');
  const dropFile = async (file) => {
    const bytes = [...fs.readFileSync(file)];
    await page.evaluate((name, content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], name));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, path.basename(file), bytes);
    sameText('dropped file: Output becomes its name + ".raw"', await page.$eval('#output', (e) => e.value),
             `${path.basename(file)}.raw`);
  };
  await compareCase('dropped-loader', '--loader', 'ldr.mbn', 'ldr.mbn.raw', folder, dropFile);
}

// Errors the page shows as the window's error box does, compared with drelvik-cli.
{
  const empty = path.join(work, 'empty');
  fs.mkdirSync(empty);
  fs.copyFileSync(path.join(work, 'in', 'flash-db2020-gap', 'fw.mbn'), path.join(empty, 'fw.mbn'));
  await compareCase('empty-output-name', '', 'fw.mbn', '', empty, chooseFile);
  // No file chosen: a fresh page, Process at once.
  await page.reload();
  const cliRun = runCli(empty, '', '', 'out.raw');
  const pageRun = await pressProcess();
  compareRun('no-file-chosen', pageRun, {}, cliRun);
  compared += 1;
  sameText('no file chosen: the error text', pageRun.error, 'Cannot open file "". No such file or directory.');
}

// A chosen file changed on disk before Process: the browser refuses to read it,
// which the engine sees as a file it cannot read (no header), not as a failure
// of its own.
{
  const folder = path.join(work, 'changed');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'fw.mbn');
  fs.copyFileSync(path.join(work, 'in', 'flash-large', 'big.mbn'), file);
  await chooseFile(file);
  fs.writeFileSync(file, 'replaced since it was chosen');
  const changed = await pressProcess();
  sameText('changed file: log', changed.lines.join('\n'), 'Reading BABE header...\nHeader is invalid!');
  sameText('changed file: no error box', changed.error, '');
  sameText('changed file: exit status', changed.status, 1);
}

// Beyond the memory the page allows for one file: the run reports it, the tab
// lives on and the next run works. The limit is lowered inside the worker.
{
  const worker = await waitFor(() => page.workers()[0]);
  const room = await worker.evaluate(async () => {
    const module = await engine;
    const before = module.maxFileBytes;
    module.maxFileBytes = 1 << 20;
    return before;
  });
  await chooseFile(path.join(work, 'in', 'flash-large', 'big.mbn'));
  const limited = await pressProcess();
  sameText('over the limit: error text', limited.error, 'Cannot write file "/output/big.mbn.raw". Out of memory.');
  sameText('over the limit: exit status', limited.status, 1);
  sameText('over the limit: log ends as the run does', limited.lines.slice(-2).join('\n'),
           'Extraction complete.\nExtracted 4188768 bytes raw data.');
  sameText('over the limit: nothing to download', limited.links.join(), '');
  await worker.evaluate(async (before) => { (await engine).maxFileBytes = before; }, room);
  const after = await pressProcess();
  sameText('after the limit: the next run writes its image', `${after.status} ${after.links.join()}`, '0 big.mbn.raw');
}

// A long run: the page answers while the worker lays out an image of 256 MiB.
// The large sample's last block (60000 bytes behind its 8-byte header) is moved
// 256 MiB further up, leaving one long hole of filler.
{
  const folder = path.join(work, 'long');
  fs.mkdirSync(folder);
  const bytes = fs.readFileSync(path.join(work, 'in', 'flash-large', 'big.mbn'));
  const lastHeader = bytes.length - 60000 - 8;
  bytes.writeInt32LE(bytes.readInt32LE(lastHeader) + 0x10000000, lastHeader);
  fs.writeFileSync(path.join(folder, 'long.mbn'), bytes);
  await page.evaluate(() => {
    // The header's nine lines end with "Extracting raw content...".
    window.working = { ticks: 0, since: 0, until: 0, headerShown: 0 };
    setInterval(() => {
      if (document.body.dataset.state !== 'working') return;
      const seen = window.working;
      seen.ticks += 1;
      seen.since ||= performance.now();
      seen.until = performance.now();
      if (!seen.headerShown && document.getElementById('log').textContent.split('\n').length > 9) {
        seen.headerShown = performance.now();
      }
    }, 5);
  });
  const run = await compareCase('long-run', '', 'long.mbn', 'long.raw', folder, chooseFile);
  check('long run: the image is over 256 MiB', run.lines.at(-1) === 'Extracted 272624224 bytes raw data.', run.lines.at(-1));
  const working = await page.evaluate(() => window.working);
  check('long run: the page kept running its timers while the worker worked', working.ticks > 0, `  ${working.ticks} ticks`);
  // Lines wait about 100 ms for a batch: in a run that long the header's lines
  // must show in its first half, not all at its end.
  const took = working.until - working.since;
  if (took > 500) {
    check('long run: the log showed the header while the image was laid out',
          working.headerShown > 0 && working.headerShown - working.since < took / 2,
          `  header shown after ${(working.headerShown - working.since).toFixed(0)} of ${took.toFixed(0)} ms`);
  } else {
    console.log(`long run took ${(working.until - working.since).toFixed(0)} ms: too short to watch its log`);
  }
}

await browser.close();
server.close();
sameText('no request left 127.0.0.1', foreignRequests.join(' '), '');
if (failures === 0) fs.rmSync(work, { recursive: true, force: true });
console.log(`web page: ${compared} runs held against drelvik-cli, ${checks} checks, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
