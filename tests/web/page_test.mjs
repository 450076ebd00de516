// Drives the browser page headless and holds it against drelvik-cli: for every file
// of the samples table and for a few hundred generated files, well-formed and
// damaged, in every output format, and the files the run's picture is shown with,
// the page's log lines, exit status, error text, downloaded files and the picture it
// shows must be what drelvik-cli prints and writes (--picture) for the same file; the
// picture is looked at by its pixels and by hovering its marks.
// Then the page's own paths: the format choice and Output's name, outputs on disk
// in the browser's private file system and their removal, outputs in memory where
// that is missing (and their limit), the progress bar in a long run, a file dropped
// on it, a run with no file, the page kept responsive during a long run; the policy
// in the page and its worker against another site, Output's refused names, names
// isolated, a log of 100000 lines, repeated runs' memory, a reload mid-run, the
// fields locked, the status line's texts, the accessibility tree and the picture by
// keyboard; and no request leaving 127.0.0.1.
//
//   node tests/web/page_test.mjs SITE_DIR DRELVIK_CLI SAMPLES_PROGRAM BENCH_GEN [SCREENSHOT.png]
//
// BROWSERS lists the browsers (chromium, firefox; default chromium); GENERATED the
// number of generated files (300). CHROMIUM and FIREFOX name the programs. With
// PICTURE_SCREENSHOTS=FOLDER the page in Chromium after each picture file's run goes
// there as picture-page-NAME.png.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  browserKinds, browserMemory, bridgeWorkers, callInWorker, collectGarbage, downloadLink, launchBrowser, serveSite,
} from './browsers.mjs';
import { overlappingBlocks } from './damaged_files.mjs';
import { readPng } from './png.mjs';

if (process.argv.length < 6) {
  console.error('usage: page_test.mjs SITE_DIR DRELVIK_CLI SAMPLES_PROGRAM BENCH_GEN [SCREENSHOT.png]');
  process.exit(2);
}
const [site, cli, samplesProgram, benchGen, screenshot] = process.argv.slice(2).map((arg) => path.resolve(arg));
const generated = Number(process.env.GENERATED || 300);
const pictureScreenshots = process.env.PICTURE_SCREENSHOTS ? path.resolve(process.env.PICTURE_SCREENSHOTS) : '';
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'drelvik-web.'));
let failures = 0;
let checks = 0;
let compared = 0;
let where = '';

function check(what, ok, detail) {
  checks += 1;
  if (ok) return;
  failures += 1;
  console.error(`FAIL [${where}] ${what}${detail ? `\n${detail}` : ''}`);
}

function sameText(what, page, expected) {
  check(what, page === expected, `  page: ${JSON.stringify(page)}\n  cli:  ${JSON.stringify(expected)}`);
}

// Tries every way a page or a worker has to reach `other` (another origin):
// { fetch, script, WebSocket, EventSource } each 'reached' or 'refused'.
async function tryToReach(other) {
  const settle = (start) => new Promise((resolve, reject) => start(resolve, () => reject(new Error('refused'))));
  const tries = {
    fetch: () => fetch(`${other}/fetch`),
    script: () => (typeof importScripts === 'function' ? importScripts(`${other}/script.js`) : settle((ok, no) => {
      const script = document.createElement('script');
      script.src = `${other}/script.js`;
      script.onload = ok;
      script.onerror = no;
      document.head.append(script);
    })),
    WebSocket: () => settle((ok, no) => {
      const socket = new WebSocket(`${other.replace('http:', 'ws:')}/socket`);
      socket.onopen = ok;
      socket.onerror = no;
    }),
    EventSource: () => settle((ok, no) => {
      const source = new EventSource(`${other}/events`);
      source.onopen = () => { source.close(); ok(); };
      source.onerror = () => { source.close(); no(); };
    }),
  };
  const seen = {};
  for (const [way, attempt] of Object.entries(tries)) {
    try {
      await attempt();
      seen[way] = 'reached';
    } catch {
      seen[way] = 'refused';
    }
  }
  return seen;
}

// What the tests do in the page's worker (see callInWorker).
const workerFunctions = {
  // Outputs in memory from now on, as where the browser has no private file
  // system; the limit of one file's memory.
  keepInMemory: async () => {
    self.diskPrepare = diskOutputs.prepare;
    diskOutputs.prepare = async () => {};
    return (await engine).maxFileBytes;
  },
  setMaxFileBytes: async (bytes) => { (await engine).maxFileBytes = bytes; },
  keepOnDisk: async (bytes) => {
    (await engine).maxFileBytes = bytes;
    diskOutputs.prepare = self.diskPrepare;
  },
  // The engine's file system outside its two folders and the system's own.
  strayFiles: async () => (await engine).FS.readdir('/')
    .filter((name) => !['.', '..', 'tmp', 'home', 'dev', 'proc', 'input', 'output'].includes(name)),
  tryToReach,
};

const server = await serveSite(site, { workerFunctions });
const { origin } = server;

// Another site on this computer, which neither the page nor its worker may reach:
// every request it gets is noted.
const otherRequests = [];
const otherServer = http.createServer((request, response) => {
  otherRequests.push(request.url);
  if (request.url === '/events') {
    response.writeHead(200, { 'content-type': 'text/event-stream' }).write('data: reached\n\n');
    setTimeout(() => response.end(), 200);
    return;
  }
  response.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' }).end('0;');
});
otherServer.on('upgrade', (request, socket) => {
  otherRequests.push(`upgrade ${request.url}`);
  socket.destroy();
});
await new Promise((resolve) => otherServer.listen(0, '127.0.0.1', resolve));
const otherOrigin = `http://127.0.0.1:${otherServer.address().port}`;

// --- drelvik-cli on a case: its lines, status, error, the files it wrote and its
// picture (written outside the folder, null when it wrote none) ----
function runCli(folder, flags, input, output, picture) {
  const before = new Map(fs.readdirSync(folder).map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  fs.rmSync(picture, { force: true });
  const args = [...flags, '--picture', picture, '--', input, output];
  const result = spawnSync(cli, args, { cwd: folder, encoding: 'utf8', maxBuffer: 1 << 30 });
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
    picture: fs.existsSync(picture) ? fs.readFileSync(picture, 'utf8') : null,
  };
}
const pictures = path.join(work, 'pictures');
fs.mkdirSync(pictures);

// A row's flags: "", "--loader" or "--format NAME".
function fieldsOf(flags) {
  const loader = flags.includes('--loader');
  const at = flags.indexOf('--format');
  return { loader, format: at >= 0 ? flags[at + 1] : 'raw' };
}

// Every file of the samples table, then the generated ones.
const tableFolder = path.join(work, 'in');
const table = execFileSync(samplesProgram, [tableFolder, '--generated', String(generated)], { encoding: 'utf8' })
  .trim().split('\n').map((row) => {
    const [name, flags, input, output] = row.split('|');
    return { name, flags: flags ? flags.split(' ') : [], input, output };
  });
const cliRuns = new Map();

// The long run's file: 1 GiB of 64 KiB blocks, some seconds in the page.
const longFile = path.join(work, 'long-run', 'large.mbn');
fs.mkdirSync(path.dirname(longFile));
execFileSync(benchGen, ['large', longFile]);

for (const kind of browserKinds()) await testIn(kind);

await server.close();
otherServer.closeAllConnections();
await new Promise((resolve) => otherServer.close(resolve));
if (failures === 0) fs.rmSync(work, { recursive: true, force: true });
console.log(`web page: ${compared} runs held against drelvik-cli, ${checks} checks, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);

async function testIn(kind) {
  where = kind;
  const { browser, page } = await launchBrowser(kind);
  try {
    await testPage(kind, browser, page);
  } finally {
    await browser.close();
  }
}

async function testPage(kind, browser, page) {
  await page.setViewport({ width: 1000, height: 660 });
  const foreignRequests = [];
  page.on('request', (request) => {
    const url = request.url();
    // The policy's test tries the other site on purpose; what reached it, its server says.
    if (!url.startsWith(origin) && !url.startsWith(otherOrigin) && !url.startsWith('blob:') &&
        !url.startsWith('data:')) foreignRequests.push(url);
  });
  // Firefox reports each request its policy refused as an error of the page: those
  // the policy's test makes on purpose are no fault.
  page.on('pageerror', (error) => {
    if (!error.message.includes(otherOrigin.replace('http://', ''))) {
      check('no script error on the page', false, `  ${error.message}`);
    }
  });
  await bridgeWorkers(page);
  await page.goto(`${origin}/`);
  sameText('page title', await page.title(), 'Drelvik');
  // The page waits for the engine's list of formats: drelvik-cli's, Raw first and chosen.
  await page.waitForFunction(() => document.body.dataset.state === 'idle', { timeout: 60000 });
  sameText('format list: the engine\'s formats, Raw chosen',
           JSON.stringify(await page.$eval('#format', (list) => ({
             options: [...list.options].map((o) => `${o.value}=${o.text}`), value: list.value,
           }))),
           JSON.stringify({ options: ['raw=Raw', 'elf=ELF', 'ihex=Intel HEX', 'srec=S-record'],
                            value: 'raw' }));
  for (const id of ['file', 'format', 'loader', 'output', 'process', 'log', 'progress', 'downloads', 'picture']) {
    check(`control #${id} exists`, (await page.$(`#${id}`)) !== null);
  }
  sameText('no picture before a run', await page.$eval('#picture', (box) => `${box.hidden} ${box.childElementCount}`),
           'true 0');
  const worker = (name, ...args) => callInWorker(page, name, ...args);

  // The engine's answers to the form's changes are all in.
  const formSettled = () => page.waitForFunction(() => document.body.dataset.form === 'settled');

  // As a user sets them: the format chosen in the list, the box clicked.
  async function setFields({ output, loader, format }) {
    if (await page.$eval('#loader', (box) => box.checked) !== loader) await page.click('#loader');
    if (!loader) await page.select('#format', format);
    await formSettled();
    await page.$eval('#output', (element, value) => { element.value = value; }, output);
  }

  // Presses Process and waits for the run's end; notes the states the page went
  // through, the status line's texts and, every 10 ms while it works, the progress
  // bar, the log's last line and the fields' locks, and how late that timer came at
  // worst (the longest the page's thread was held).
  async function pressProcess() {
    await page.evaluate(() => {
      window.seenStates = [];
      window.seenProgress = [];
      window.statusTexts = [];
      window.longestWait = 0;
      window.statusWatch?.disconnect();
      window.statusWatch = new MutationObserver(() => window.statusTexts.push(document.getElementById('status').textContent));
      window.statusWatch.observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
      const note = () => window.seenStates.push({
        state: document.body.dataset.state,
        disabled: document.getElementById('process').disabled,
        busyShown: !document.getElementById('busy').hidden,
      });
      window.stateWatch?.disconnect();
      window.stateWatch = new MutationObserver(note);
      window.stateWatch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
      clearInterval(window.progressWatch);
      let last = performance.now();
      window.progressWatch = setInterval(() => {
        const now = performance.now();
        const waited = now - last;
        last = now;
        if (document.body.dataset.state !== 'working') return;
        window.longestWait = Math.max(window.longestWait, waited);
        const bar = document.getElementById('progress');
        const log = document.getElementById('log');
        const picture = document.getElementById('picture');
        window.seenProgress.push({
          value: bar.value, shown: !bar.hidden, last: log.lastChild?.textContent, batches: log.childElementCount - 1,
          picture: !picture.hidden || picture.childElementCount > 0,
          locked: ['file', 'output', 'loader', 'format'].map((id) => document.getElementById(id).disabled).join(),
        });
      }, 10);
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
      progress: window.seenProgress,
      statusTexts: window.statusTexts,
      longestWait: window.longestWait,
    }));
  }

  async function download(folder) {
    const files = {};
    for (const link of await page.$$('#downloads a[download]')) {
      const name = await link.evaluate((a) => a.download);
      try {
        const got = await downloadLink(page, folder, link);
        sameText(`download of ${name}: saved under its name`, got.name, name);
        files[name] = got.bytes;
      } catch (error) {
        check(`download of ${name} completes`, false, `  ${error.message}`);
      }
    }
    return files;
  }

  // The picture shown after the run is drelvik-cli --picture's SVG, parsed as the page
  // parses it, element for element and text for text, besides what the page adds for
  // the keyboard (each titled mark's role and tabindex); none where drelvik-cli wrote
  // none, and none while a run works.
  async function comparePicture(name, pageRun, cliRun) {
    const seen = await page.evaluate((expected) => {
      const box = document.getElementById('picture');
      const text = (node) => (node ? new XMLSerializer().serializeToString(node) : null);
      const shown = box.firstElementChild?.cloneNode(true);
      for (const mark of shown ? shown.querySelectorAll('[tabindex]') : []) {
        if (mark.getAttribute('role') !== 'img') continue;
        mark.removeAttribute('role');
        mark.removeAttribute('tabindex');
      }
      return {
        shown: text(shown),
        box: `${box.hidden} ${box.childElementCount}`,
        expected: expected === null ? null
                                    : text(new DOMParser().parseFromString(expected, 'image/svg+xml').documentElement),
      };
    }, cliRun.picture);
    check(`${name}: picture`, seen.shown === seen.expected,
          `  page: ${String(seen.shown).slice(0, 400)}\n  cli:  ${String(seen.expected).slice(0, 400)}`);
    sameText(`${name}: picture box`, seen.box, seen.expected === null ? 'true 0' : 'false 1');
    check(`${name}: no picture while the run works`, pageRun.progress.every((sample) => !sample.picture));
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
    // Heard by a screen reader: the start and the end, nothing between.
    const written = Object.keys(pageFiles).length;
    sameText(`${name}: the status line's texts`, pageRun.statusTexts.join(' | '),
             `Working\u2026 | ${written === 0 ? 'Nothing written.' : `Done: ${written} file${written === 1 ? '' : 's'} written.`}`);
    check(`${name}: the fields locked while it works`,
          pageRun.progress.every((seen) => seen.locked === 'true,true,true,true'),
          `  ${JSON.stringify(pageRun.progress.find((seen) => seen.locked !== 'true,true,true,true'))}`);
  }

  // Runs a case on both sides. `give` hands the input file to the page.
  async function compareCase(name, flags, input, output, folder, give) {
    compared += 1;
    let cliRun = cliRuns.get(name);
    if (!cliRun) {
      const cliFolder = path.join(work, 'cli', name);
      fs.cpSync(folder, cliFolder, { recursive: true });
      cliRun = runCli(cliFolder, flags, input, output, path.join(pictures, `${name}.svg`));
      cliRuns.set(name, cliRun);
      fs.rmSync(cliFolder, { recursive: true });
    }
    await give(path.join(folder, input));
    await setFields({ output, ...fieldsOf(flags) });
    const pageRun = await pressProcess();
    const downloads = path.join(work, 'downloads', kind, name);
    compareRun(name, pageRun, await download(downloads), cliRun);
    await comparePicture(name, pageRun, cliRun);
    return pageRun;
  }

  const chooseFile = async (file) => (await page.$('#file')).uploadFile(file);

  // The private file system as the page sees it: each folder's files and sizes.
  const privateFiles = () => page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const folders = {};
    for await (const [name, handle] of root.entries()) {
      folders[name] = {};
      if (handle.kind !== 'directory') continue;
      for await (const [file, fileHandle] of handle.entries()) {
        folders[name][file] = (await fileHandle.getFile()).size;
      }
    }
    return { folders, mine: outputsFolder };
  });
  const sizesOf = (listing) => Object.values(listing.folders[listing.mine] || {}).sort((a, b) => a - b).join(' ');

  // The picture by its pixels: the middle of a few marks of each kind (data, filler,
  // damaged) is painted in the mark's fill, and the mouse there is over that mark, whose
  // <title> the browser shows as the tooltip.
  async function lookAtPicture(name) {
    await page.$eval('#picture', (box) => box.scrollIntoView({ block: 'center' }));
    const marks = await page.evaluate(() => {
      const origin = document.getElementById('picture').getBoundingClientRect();
      const kindOf = (title) => (title.startsWith('filler ') ? 'filler'
        : /^blocks? #/.test(title) ? 'damaged' : /^(data |\d+ runs )/.test(title) ? 'data' : null);
      const found = { data: [], filler: [], damaged: [] };
      for (const rect of document.querySelectorAll('#picture rect')) {
        const title = rect.querySelector(':scope > title')?.textContent;
        const kind = title && kindOf(title);
        const box = rect.getBoundingClientRect();
        if (!kind || box.width < 6 || box.height < 6) continue;
        const x = Math.floor(box.left + box.width / 2);
        const y = Math.floor(box.top + box.height / 2);
        // A mark drawn over by a later one shows that one there.
        if (document.elementFromPoint(x, y) !== rect) continue;
        // Where it is in a screenshot of the picture's element.
        found[kind].push({ title, fill: rect.getAttribute('fill'), x, y,
                           inShot: [Math.round(x - origin.left), Math.round(y - origin.top)] });
      }
      return found;
    });
    const shot = readPng(await (await page.$('#picture')).screenshot());
    for (const [kind, all] of Object.entries(marks)) {
      check(`${name}: the picture shows ${kind} marks`, all.length > 0, JSON.stringify(marks));
      const few = [...new Set([all[0], all[Math.floor(all.length / 2)], all.at(-1)])].filter(Boolean);
      for (const mark of few) {
        const colour = `#${shot.colourAt(...mark.inShot).toString(16).toUpperCase().padStart(6, '0')}`;
        sameText(`${name}: the pixel in the middle of "${mark.title}"`, colour, mark.fill);
        await page.mouse.move(mark.x, mark.y);
        const hovered = await page.evaluate(({ x, y }) => {
          const element = document.elementFromPoint(x, y);
          return `${element?.matches(':hover')} ${element?.querySelector(':scope > title')?.textContent}`;
        }, mark);
        sameText(`${name}: hovering the middle of "${mark.title}"`, hovered, `true ${mark.title}`);
      }
    }
    await page.mouse.move(0, 0);
  }

  // The picture's marks from the keyboard: Tab reaches the picture, at its first
  // mark, the arrow keys and Home and End go from mark to mark; the focused mark's
  // title is shown below the picture.
  async function pictureByKeyboard(name) {
    const focused = () => page.evaluate(() => {
      const mark = document.activeElement;
      const marks = [...document.querySelectorAll('#picture [tabindex]')];
      return { at: marks.indexOf(mark), of: marks.length, title: mark?.querySelector(':scope > title')?.textContent,
               shown: document.getElementById('mark').textContent };
    });
    await page.focus('#process');
    for (let presses = 0; presses < 20 && (await focused()).at < 0; presses += 1) await page.keyboard.press('Tab');
    const first = await focused();
    check(`${name}: Tab reaches the picture's first mark`, first.at === 0 && first.of > 2, JSON.stringify(first));
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    const moved = await focused();
    sameText(`${name}: End and then ArrowLeft: the last mark but one`, moved.at, first.of - 2);
    check(`${name}: the focused mark's title is shown`, moved.title && moved.shown === moved.title, JSON.stringify(moved));
    await page.keyboard.press('Tab');
    sameText(`${name}: one Tab leaves the picture`, (await focused()).at, -1);
  }

  // What a screen reader is told, from Chromium's accessibility tree: the log a
  // region named "Log" that announces nothing, a status line; every titled mark of
  // the picture is focusable and named by its title.
  async function accessibilityTree(name) {
    const session = await page.createCDPSession();
    const { nodes } = await session.send('Accessibility.getFullAXTree');
    await session.detach();
    const property = (node, key) => node.properties?.find((entry) => entry.name === key)?.value.value;
    const role = (node) => node.role?.value;
    const logNodes = nodes.filter((node) => role(node) === 'region' && node.name?.value === 'Log');
    sameText(`${name}: the log is a region named "Log"`, logNodes.length, 1);
    check(`${name}: the log's lines are not live`, logNodes.length === 1 && !property(logNodes[0], 'live') &&
          !nodes.some((node) => role(node) === 'log'), JSON.stringify(logNodes[0]?.properties));
    sameText(`${name}: a status line`, nodes.filter((node) => role(node) === 'status').length, 1);
    const titles = await page.$$eval('#picture [tabindex] > title', (all) => all.map((title) => title.textContent));
    const named = new Set(nodes.filter((node) => property(node, 'focusable')).map((node) => node.name?.value));
    const missing = titles.filter((title) => !named.has(title));
    check(`${name}: each of the picture's ${titles.length} marks focusable and named by its title`,
          titles.length > 2 && missing.length === 0, `  missing: ${missing.slice(0, 5).join(' | ')}`);
  }

  for (const { name, flags, input, output } of table) {
    await compareCase(name, flags, input, output, path.join(tableFolder, name), chooseFile);
    if (name === 'picture-damaged') {
      await lookAtPicture(name);
      await pictureByKeyboard(name);
      if (kind === 'chromium') await accessibilityTree(name);
    }
    if (pictureScreenshots && kind === 'chromium' && name.startsWith('picture-')) {
      fs.mkdirSync(pictureScreenshots, { recursive: true });
      await page.screenshot({ path: path.join(pictureScreenshots, `${name.replace('picture-', 'picture-page-')}.png`),
                              fullPage: true });
    }
  }
  if (screenshot && kind === 'chromium') await page.screenshot({ path: screenshot });

  // Outputs on disk: after a run the worker's folder holds exactly its outputs,
  // after the next one only that one's.
  {
    const listing = await privateFiles();
    check('outputs on disk: the worker has a folder of its own', listing.mine.startsWith('drelvik-outputs-'),
          JSON.stringify(listing));
    const loaderRun = table.find((row) => row.name === 'loader');
    await compareCase('disk-loader', loaderRun.flags, loaderRun.input, loaderRun.output,
                      path.join(tableFolder, 'loader'), chooseFile);
    const loaderSizes = Object.values(cliRuns.get('disk-loader').files).map((bytes) => bytes.length);
    sameText('outputs on disk: the loader run\'s two files', sizesOf(await privateFiles()),
             loaderSizes.sort((a, b) => a - b).join(' '));
    const flashRun = table.find((row) => row.name === 'flash-db2020-gap');
    await compareCase('disk-flash', flashRun.flags, flashRun.input, flashRun.output,
                      path.join(tableFolder, flashRun.name), chooseFile);
    sameText('outputs on disk: the next run\'s file alone', sizesOf(await privateFiles()),
             String(Object.values(cliRuns.get('disk-flash').files)[0].length));
    const invalid = table.find((row) => row.name === 'invalid-header-flash');
    await compareCase('disk-nothing', invalid.flags, invalid.input, invalid.output,
                      path.join(tableFolder, invalid.name), chooseFile);
    const after = await privateFiles();
    sameText('outputs on disk: nothing after a run that wrote nothing', sizesOf(after), '');
    sameText('outputs on disk: no other folder', Object.keys(after.folders).join(' '), after.mine);
  }

  // The format list: Output follows the format chosen; Loader mode takes raw
  // images only and gives the choice back when it is left.
  {
    await setFields({ output: 'x', loader: false, format: 'raw' });
    await chooseFile(path.join(tableFolder, 'flash-db2020-gap', 'fw.mbn'));
    const state = async () => {
      await formSettled();
      return page.evaluate(() => ({
        output: document.getElementById('output').value,
        format: document.getElementById('format').value,
        disabled: document.getElementById('format').disabled,
      }));
    };
    sameText('format: a chosen file gives name + ".raw"', JSON.stringify(await state()),
             JSON.stringify({ output: 'fw.mbn.raw', format: 'raw', disabled: false }));
    await page.select('#format', 'elf');
    sameText('format: ELF gives ".elf"', (await state()).output, 'fw.mbn.elf');
    await page.select('#format', 'srec');
    sameText('format: S-record gives ".srec"', (await state()).output, 'fw.mbn.srec');
    await page.click('#loader');
    sameText('format: Loader takes Raw and locks it', JSON.stringify(await state()),
             JSON.stringify({ output: 'fw.mbn.raw', format: 'raw', disabled: true }));
    await page.click('#loader');
    sameText('format: leaving Loader gives the choice back', JSON.stringify(await state()),
             JSON.stringify({ output: 'fw.mbn.srec', format: 'srec', disabled: false }));
    await page.$eval('#output', (element) => { element.value = 'mine.bin'; });
    await page.select('#format', 'ihex');
    sameText('format: a name of the user\'s own stays', (await state()).output, 'mine.bin');
    await page.select('#format', 'raw');
  }

  // The progress bar in a long run: its value seen moving between 0 and 100, and
  // the log's last line telling it; both gone when the run ends.
  {
    const run = await compareCase('long-progress', [], path.basename(longFile), 'large.raw',
                                  path.dirname(longFile), chooseFile);
    fs.rmSync(path.join(work, 'downloads', kind, 'long-progress'), { recursive: true });
    const between = new Set(run.progress.filter((seen) => seen.value > 0 && seen.value < 100).map((seen) => seen.value));
    check('progress: at least three values seen between 0 and 100', between.size >= 3,
          `  ${[...between].join(', ')} of ${run.progress.length} samples`);
    const lines = run.progress.map((seen) => seen.last);
    check('progress: the log\'s last line says "Working… N %" while it works',
          lines.length > 0 && lines.every((line) => /^Working\u2026 \d{1,3} %$/.test(line)),
          `  ${[...new Set(lines)].slice(0, 8).join(' | ')}`);
    check('progress: the line tells the bar\'s value',
          run.progress.every((seen) => seen.last === `Working\u2026 ${Math.floor(seen.value)} %`),
          `  ${JSON.stringify(run.progress.find((seen) => seen.last !== `Working\u2026 ${Math.floor(seen.value)} %`))}`);
    check('progress: the bar is shown while it works', run.progress.every((seen) => seen.shown));
    // Lines wait about 100 ms for a batch: the header's nine lines show while
    // the blocks are laid out, not all at the run's end.
    check('progress: the log showed the header while the run worked',
          run.progress.some((seen) => seen.batches > 0), `  ${run.progress.map((seen) => seen.batches).join(' ')}`);
    const after = await page.evaluate(() => ({
      hidden: document.getElementById('progress').hidden,
      working: document.getElementById('log').textContent.includes('Working'),
    }));
    sameText('progress: bar hidden and line gone after the run', JSON.stringify(after),
             JSON.stringify({ hidden: true, working: false }));
  }

  // A file dropped on the page is the input, and Output follows its name.
  {
    const folder = path.join(tableFolder, 'loader');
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
    await compareCase('dropped-loader', ['--loader'], 'ldr.mbn', 'ldr.mbn.raw', folder, dropFile);
  }

  // Errors the page shows as the window's error box does, compared with drelvik-cli.
  {
    const empty = path.join(work, 'empty');
    fs.mkdirSync(empty, { recursive: true });
    fs.copyFileSync(path.join(tableFolder, 'flash-db2020-gap', 'fw.mbn'), path.join(empty, 'fw.mbn'));
    await compareCase('empty-output-name', [], 'fw.mbn', '', empty, chooseFile);
    // No file chosen: a fresh page, Process as soon as it can be pressed (once the
    // engine has named its formats).
    await page.reload();
    check('a fresh page: Process waits for the engine',
          await page.evaluate(() => document.body.dataset.state === 'idle' ||
                                    document.getElementById('process').disabled));
    await page.waitForFunction(() => document.body.dataset.state === 'idle', { timeout: 60000 });
    const cliRun = runCli(empty, [], '', 'out.raw', path.join(pictures, 'no-file-chosen.svg'));
    const pageRun = await pressProcess();
    compareRun('no-file-chosen', pageRun, {}, cliRun);
    await comparePicture('no-file-chosen', pageRun, cliRun);
    compared += 1;
    sameText('no file chosen: the error text', pageRun.error, 'Cannot open file "". No such file or directory.');
    // The reload closed the page before it: its folder went with it.
    const listing = await privateFiles();
    sameText('reloaded page: the old outputs\' folder is gone', Object.keys(listing.folders).join(' '), listing.mine);
  }

  // A second tab of the page writes its outputs into a folder of its own and
  // removes it when it is closed; this tab's folder stays.
  {
    const other = await browser.newPage();
    await other.goto(`${origin}/`);
    await other.waitForFunction(() => document.body.dataset.state === 'idle', { timeout: 60000 });
    await (await other.$('#file')).uploadFile(path.join(tableFolder, 'flash-db2020-gap', 'fw.mbn'));
    await other.click('#process');
    await other.waitForFunction(() => document.getElementById('status').dataset.exitStatus !== undefined,
                                { timeout: 60000 });
    sameText('second tab: the run writes its image', await other.$eval('#status', (e) => e.dataset.exitStatus), '0');
    const otherFolder = await other.evaluate(() => outputsFolder);
    const open = await privateFiles();
    check('second tab: a folder of its own, holding its image',
          otherFolder !== open.mine && Object.values(open.folders[otherFolder] || {}).join() ===
            String(Object.values(cliRuns.get('flash-db2020-gap').files)[0].length),
          `  ${JSON.stringify(open)}`);
    await other.close();
    let left = open;
    for (let tries = 0; tries < 100 && otherFolder in left.folders; tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      left = await privateFiles();
    }
    sameText('closed tab: its outputs\' folder is gone, this one\'s stays', Object.keys(left.folders).join(' '), left.mine);
  }

  // A chosen file changed on disk before Process: the browser refuses to read it,
  // which the engine sees as a file it cannot read (no header), not as a failure
  // of its own.
  {
    const folder = path.join(work, 'changed', kind);
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'fw.mbn');
    fs.copyFileSync(path.join(tableFolder, 'flash-large', 'big.mbn'), file);
    await chooseFile(file);
    fs.writeFileSync(file, 'replaced since it was chosen');
    const changed = await pressProcess();
    sameText('changed file: log', changed.lines.join('\n'), 'Reading BABE header...\nHeader is invalid!');
    sameText('changed file: no error box', changed.error, '');
    sameText('changed file: exit status', changed.status, 1);
  }

  // Where the browser has no private file system, outputs live in memory: the
  // same bytes, and beyond the memory the page allows for one file the run
  // reports it, the tab lives on and the next run works.
  {
    const room = await worker('keepInMemory');
    const overlap = table.find((row) => row.name === 'flash-overlap');
    await compareCase('memory-overlap', overlap.flags, overlap.input, overlap.output,
                      path.join(tableFolder, overlap.name), chooseFile);
    sameText('in memory: nothing on disk', sizesOf(await privateFiles()), '');
    await worker('setMaxFileBytes', 1 << 20);
    await chooseFile(path.join(tableFolder, 'flash-large', 'big.mbn'));
    await setFields({ output: 'big.mbn.raw', loader: false, format: 'raw' });
    const limited = await pressProcess();
    sameText('over the limit: error text', limited.error, 'Cannot write file "/output/big.mbn.raw". Out of memory.');
    sameText('over the limit: exit status', limited.status, 1);
    sameText('over the limit: log ends as the run does', limited.lines.slice(-2).join('\n'),
             'Extraction complete.\nExtracted 4188768 bytes raw data.');
    sameText('over the limit: nothing to download', limited.links.join(), '');
    await worker('keepOnDisk', room);
    const after = await pressProcess();
    sameText('after the limit: the next run writes its image', `${after.status} ${after.links.join()}`, '0 big.mbn.raw');
    sameText('after the limit: on disk again', sizesOf(await privateFiles()), '4188768');
  }

  // The large sample with its last block (60000 bytes behind its 8-byte header)
  // moved `by` bytes further up, leaving one long hole of filler, as FOLDER/NAME.
  function withLongHole(folder, name, by) {
    fs.mkdirSync(folder, { recursive: true });
    const bytes = fs.readFileSync(path.join(tableFolder, 'flash-large', 'big.mbn'));
    const lastHeader = bytes.length - 60000 - 8;
    bytes.writeInt32LE(bytes.readInt32LE(lastHeader) + by, lastHeader);
    fs.writeFileSync(path.join(folder, name), bytes);
    return path.join(folder, name);
  }

  // A long run: the page answers while the worker lays out an image of 256 MiB
  // (the last block 256 MiB further up).
  {
    const folder = path.join(work, 'long', kind);
    withLongHole(folder, 'long.mbn', 0x10000000);
    await page.evaluate(() => {
      window.working = { ticks: 0 };
      setInterval(() => {
        if (document.body.dataset.state === 'working') window.working.ticks += 1;
      }, 5);
    });
    const run = await compareCase('long-run', [], 'long.mbn', 'long.raw', folder, chooseFile);
    check('long run: the image is over 256 MiB', run.lines.at(-1) === 'Extracted 272624224 bytes raw data.', run.lines.at(-1));
    const working = await page.evaluate(() => window.working);
    check('long run: the page kept running its timers while the worker worked', working.ticks > 0, `  ${working.ticks} ticks`);
  }

  // The page's policy holds in its worker too: neither reaches another site by any
  // way they have, and the other site hears nothing (the runs after this one show
  // that the page still works under it).
  {
    otherRequests.length = 0;
    const refused = JSON.stringify({ fetch: 'refused', script: 'refused', WebSocket: 'refused', EventSource: 'refused' });
    sameText('policy: the page reaches no other site', JSON.stringify(await page.evaluate(tryToReach, otherOrigin)),
             refused);
    sameText('policy: the worker reaches no other site', JSON.stringify(await worker('tryToReach', otherOrigin)),
             refused);
    sameText('policy: the other site heard nothing', otherRequests.join(' '), '');
  }

  // Output is the name of a file the browser saves under that name: anything else
  // is refused before the run, shown as a refused drop is, and what the last run
  // showed stays; the longest name that can be saved is taken. The worker refuses
  // such a name too, should the page ask with one, and writes nothing anywhere.
  {
    const folder = path.join(tableFolder, 'flash-db2020-gap');
    const kFolder = 'Output is the name of a file, without a folder.';
    const kChanged = (what) => `Output cannot hold ${what}: the browser would save the file under another name.`;
    const kEnds = 'Output cannot begin or end with a space or a dot, nor begin with "~": the browser would save ' +
                  'the file under another name.';
    const kRefused = [
      ['../escape.raw', false, kFolder], ['/tmp/x.raw', false, kFolder], ['/dev/null', false, kFolder],
      ['/dev/tty', false, kFolder], ['a/../b.raw', false, kFolder], ['..', false, kFolder], ['a\\b.raw', false, kFolder],
      ['a:b.raw', false, kChanged('":"')], ['a?b.raw', false, kChanged('"?"')], ['a%b.raw', false, kChanged('"%"')],
      ['\u202Etxt.exe.raw', false, kChanged('U+202E')], ['a\u00A0b.raw', false, kChanged('U+00A0')],
      [' x.raw', false, kEnds], ['x.raw.', false, kEnds], ['~x.raw', false, kEnds],
      ['con.raw', false, 'Output "con.raw" is the name of a device on Windows: the browser would not save the file there.'],
      [`${'a'.repeat(238)}.raw`, false, 'Output is too long: the browser saves a file name of at most 241 bytes, ' +
                                        'and this one has 242.'],
      [`${'a'.repeat(239)}.raw`, false, 'Output is too long: the browser saves a file name of at most 241 bytes, ' +
                                        'and this one has 243.'],
      [`${'\u00E9'.repeat(113)}aaa.raw`, true, 'Output is too long: the browser saves a file name of at most 241 ' +
                                                'bytes, and this one\'s longer part has 242.'],
      [`${'\u00E9'.repeat(118)}.raw`, true, 'Output is too long: the browser saves a file name of at most 241 bytes, ' +
                                             'and this one\'s longer part has 249.'],
    ];
    await chooseFile(path.join(folder, 'fw.mbn'));
    await setFields({ output: 'fw.raw', loader: false, format: 'raw' });
    const before = await pressProcess();
    for (const [name, loader, text] of kRefused) {
      await setFields({ output: name, loader, format: 'raw' });
      await page.click('#process');
      const seen = await page.evaluate(() => ({
        state: document.body.dataset.state,
        error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
        status: document.getElementById('status').dataset.exitStatus,
        links: [...document.querySelectorAll('#downloads a[download]')].map((a) => a.download).join(),
      }));
      sameText(`Output ${JSON.stringify(name)}: refused before the run`, JSON.stringify(seen),
               JSON.stringify({ state: 'idle', error: text, status: String(before.status), links: before.links.join() }));
    }
    // 241 bytes, the longest name the page takes: Firefox cancelled a download of
    // 242 or 244 bytes about once in 30 (its partial file's name passed 255 bytes).
    await compareCase('longest-name', [], 'fw.mbn', `${'a'.repeat(237)}.raw`, folder, chooseFile);
    await compareCase('longest-loader-name', ['--loader'], 'ldr.mbn', `${'\u00E9'.repeat(113)}aa.raw`,
                      path.join(tableFolder, 'loader'), chooseFile);
    await page.evaluate(() => {
      window.pageRefusal = outputName.refusal;
      outputName.refusal = () => '';
    });
    await chooseFile(path.join(folder, 'fw.mbn'));
    await setFields({ output: '../escape.raw', loader: false, format: 'raw' });
    const asked = await pressProcess();
    await page.evaluate(() => { outputName.refusal = window.pageRefusal; });
    sameText('Output "../escape.raw" asked of the worker: refused', JSON.stringify([asked.status, asked.error, asked.links]),
             JSON.stringify([2, kFolder, []]));
    sameText('Output "../escape.raw" asked of the worker: nothing written outside its folder',
             (await worker('strayFiles')).join(' '), '');
  }

  // A chosen file's name becomes an Output the browser keeps: a character it would
  // change (a line break, which an input box cannot even hold, a U+202E) as "_";
  // the name shown isolated, so that a U+202E in it, or right-to-left letters at
  // its end, cannot reorder the byte count beside it, in the chosen line and in
  // the download link.
  {
    const bytes = [...fs.readFileSync(path.join(tableFolder, 'loader', 'ldr.mbn'))];
    const dropNamed = (name) => page.evaluate((named, content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], named));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                                            cancelable: true }));
    }, name, bytes);
    // Whether every character of the name lies left of the "(" of " (N bytes)".
    const countRightOfName = (selector) => page.$eval(selector, (element) => {
      const text = element.textContent;
      const open = text.lastIndexOf(' (') + 1;
      const boxes = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(), at = 0; node; at += node.length, node = walker.nextNode()) {
        for (let i = 0; i < node.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) boxes.push({ at: at + i, left: box.left, right: box.right });
        }
      }
      const paren = boxes.find((box) => box.at === open);
      return Boolean(paren) && boxes.filter((box) => box.at < open - 1).every((box) => box.right <= paren.left + 0.5);
    });
    for (const [name, output] of [['\u202Etxt.exe.mbn', '_txt.exe.mbn.raw'], ['a\nb.mbn', 'a_b.mbn.raw']]) {
      await dropNamed(name);
      sameText(`chosen ${JSON.stringify(name)}: Output`, await page.$eval('#output', (field) => field.value), output);
      check(`chosen ${JSON.stringify(name)}: the byte count right of the name`, await countRightOfName('#chosen'));
    }
    await setFields({ output: 'ldr.\u05E9\u05DC\u05D5\u05DD', loader: false, format: 'raw' });
    const run = await pressProcess();
    sameText('a right-to-left name: one link', run.links.length, 1);
    check('a right-to-left name: the link\'s byte count right of the name', await countRightOfName('#downloads a'));
  }

  // A log of many lines costs what its lines cost: a file of 16-byte blocks each
  // over the one before (a line each) gives drelvik-cli's log in the page, with the
  // page's thread never held 100 ms; its lines wrap between words.
  {
    const kBlocks = 100000;
    const folder = path.join(work, 'many-lines', kind);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'overlap.mbn'), overlappingBlocks(kBlocks));
    const memoryBefore = browserMemory(browser);
    const started = Date.now();
    const run = await compareCase('many-lines', [], 'overlap.mbn', 'overlap.raw', folder, chooseFile);
    const pageSeconds = (Date.now() - started) / 1000;
    sameText('many lines: every block\'s line', run.lines.length, kBlocks + 10);
    check('many lines: the page\'s thread never held 100 ms', run.longestWait < 100,
          `  longest wait of a 10 ms timer: ${run.longestWait.toFixed(0)} ms`);
    console.log(`[${kind}] ${kBlocks} log lines: page ${pageSeconds.toFixed(2)} s with the download, ` +
                `longest wait of a 10 ms timer ${run.longestWait.toFixed(0)} ms, browser's memory ` +
                `${(memoryBefore / 2 ** 20).toFixed(0)} -> ${(browserMemory(browser) / 2 ** 20).toFixed(0)} MiB`);
    // The first block of "overwriting" lines in view in a narrow log (laid out in
    // the next frames): each word on one line, and lines wrapped.
    await page.evaluate(() => {
      const log = document.getElementById('log');
      log.style.width = '22ch';
      [...log.querySelectorAll('.lines')].find((block) => block.textContent.includes('overwriting')).scrollIntoView();
    });
    const wrapped = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const log = document.getElementById('log');
      const text = [...log.querySelectorAll('.lines')].find((block) => block.textContent.includes('overwriting')).firstChild;
      const broken = [];
      const tops = new Set();
      for (const word of text.data.slice(0, 1500).matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, word.index);
        range.setEnd(text, word.index + word[0].length);
        const lines = new Set([...range.getClientRects()].map((box) => Math.round(box.top)));
        if (lines.size !== 1) broken.push(word[0]);
        for (const top of lines) tops.add(top);
      }
      log.style.width = '';
      resolve({ broken: [...new Set(broken)].join(' '), lines: text.data.slice(0, 1500).split('\n').length,
                drawn: tops.size });
    }))));
    sameText('many lines: every word on one line of the log', wrapped.broken, '');
    check('many lines: the narrow log wrapped its lines', wrapped.drawn > wrapped.lines,
          `  ${wrapped.drawn} lines drawn for ${wrapped.lines}`);
  }

  // Runs one after another hold no more memory than the first: in Chromium with
  // the outputs in memory (as where the browser has no private file system), each
  // run's image gone by the next run's end, measured after a full garbage
  // collection (without one, Chromium and Firefox keep such garbage for a while:
  // Firefox went from 1.4 to 5.6 GB in 8 runs); in Firefox with the outputs on
  // disk, as it runs them.
  {
    // The last block 128 MiB further up: an image of 132 MiB.
    const file = withLongHole(path.join(work, 'repeated', kind), 'repeated.mbn', 0x8000000);
    const room = kind === 'chromium' ? await worker('keepInMemory') : 0;
    await chooseFile(file);
    await setFields({ output: 'repeated.raw', loader: false, format: 'raw' });
    const memory = [];
    for (let round = 0; round < 4; round += 1) {
      const run = await pressProcess();
      sameText(`repeated runs: run ${round + 1} writes its image`, run.status, 0);
      if (kind === 'chromium') await collectGarbage(browser);
      memory.push(browserMemory(browser));
    }
    if (kind === 'chromium') await worker('keepOnDisk', room);
    const grown = (memory.at(-1) - memory[0]) / 2 ** 20;
    console.log(`[${kind}] 4 runs of a 132 MiB image${kind === 'chromium' ? ' in memory' : ''}: browser's memory ` +
                `${memory.map((size) => (size / 2 ** 20).toFixed(0)).join(', ')} MiB`);
    check('repeated runs: the browser\'s memory does not grow by an image a run', grown < 100,
          `  grown by ${grown.toFixed(0)} MiB`);
  }

  // A reload in the middle of a run: the folder of the run that was cut off is gone
  // once the next page has started (its worker removes it as soon as the browser
  // has stopped the old one). Chromium's accessibility tree shows the progress bar
  // with its value on the way.
  {
    await chooseFile(longFile);
    await setFields({ output: 'large.raw', loader: false, format: 'raw' });
    await page.click('#process');
    await page.waitForFunction(() => document.getElementById('progress').value >= 75, { timeout: 120000, polling: 10 });
    if (kind === 'chromium') {
      const session = await page.createCDPSession();
      const { nodes } = await session.send('Accessibility.getFullAXTree');
      await session.detach();
      const bar = nodes.find((node) => node.role?.value === 'progressbar');
      const value = bar?.value?.value;
      check('a run: the progress bar in the accessibility tree, named, with its value',
            bar?.name?.value === 'Share of the file read' && value >= 75, JSON.stringify(bar));
    }
    const cutOff = await page.evaluate(() => outputsFolder);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === 'idle' && outputsFolder, { timeout: 60000 });
    const gone = await page.waitForFunction(async (folder) => {
      const root = await navigator.storage.getDirectory();
      for await (const name of root.keys()) if (name === folder) return false;
      return true;
    }, { timeout: 20000, polling: 50 }, cutOff).then(() => true, () => false);
    check('reload at 75 %: the run\'s folder is gone once the next page has started', gone,
          `  ${cutOff}: ${JSON.stringify(await page.evaluate(() => navigator.locks.query()))}`);
    const listing = await privateFiles();
    sameText('reload at 75 %: only the new page\'s folder', Object.keys(listing.folders).join(' '), listing.mine);
  }

  sameText('no request left 127.0.0.1', foreignRequests.join(' '), '');
}
