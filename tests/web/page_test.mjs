// Drives the browser page headless and holds it against drelvik-cli: for every file
// of the samples table and for a few hundred generated files, well-formed and
// damaged, in every output format, and the files the run's picture is shown with,
// the page's log lines, exit status, error text, downloaded files and the picture it
// shows must be what drelvik-cli prints and writes (--picture) for the same file; the
// picture is looked at by its pixels and by hovering its marks.
// Then the page's own paths: the format choice and Output's name, outputs on disk
// in the browser's private file system and their removal, outputs in memory where
// that is missing (and their limit), the progress bar in a long run, a file dropped
// on it, a run with no file, the page kept responsive during a long run, and no
// request leaving 127.0.0.1.
//
//   node tests/web/page_test.mjs SITE_DIR DRELVIK_CLI SAMPLES_PROGRAM BENCH_GEN [SCREENSHOT.png]
//
// BROWSERS lists the browsers (chromium, firefox; default chromium); GENERATED the
// number of generated files (300). CHROMIUM and FIREFOX name the programs. With
// PICTURE_SCREENSHOTS=FOLDER the page in Chromium after each picture file's run goes
// there as picture-page-NAME.png.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  browserKinds, bridgeWorkers, downloadLink, evaluateInWorker, launchBrowser, serveSite,
} from './browsers.mjs';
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

const server = await serveSite(site);
const { origin } = server;

// --- drelvik-cli on a case: its lines, status, error, the files it wrote and its
// picture (written outside the folder, null when it wrote none) ----
function runCli(folder, flags, input, output, picture) {
  const before = new Map(fs.readdirSync(folder).map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  fs.rmSync(picture, { force: true });
  const args = [...flags, '--picture', picture, '--', input, output];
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
    if (!url.startsWith(origin) && !url.startsWith('blob:') && !url.startsWith('data:')) foreignRequests.push(url);
  });
  page.on('pageerror', (error) => check('no script error on the page', false, `  ${error.message}`));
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
  const worker = (fn, ...args) => evaluateInWorker(page, fn, ...args);

  // As a user sets them: the format chosen in the list, the box clicked.
  async function setFields({ output, loader, format }) {
    if (await page.$eval('#loader', (box) => box.checked) !== loader) await page.click('#loader');
    if (!loader) await page.select('#format', format);
    await page.$eval('#output', (element, value) => { element.value = value; }, output);
  }

  // Presses Process and waits for the run's end; notes the states the page went
  // through and, every 10 ms while it works, the progress bar and the log's last line.
  async function pressProcess() {
    await page.evaluate(() => {
      window.seenStates = [];
      window.seenProgress = [];
      const note = () => window.seenStates.push({
        state: document.body.dataset.state,
        disabled: document.getElementById('process').disabled,
        busyShown: !document.getElementById('busy').hidden,
      });
      window.stateWatch?.disconnect();
      window.stateWatch = new MutationObserver(note);
      window.stateWatch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
      clearInterval(window.progressWatch);
      window.progressWatch = setInterval(() => {
        if (document.body.dataset.state !== 'working') return;
        const bar = document.getElementById('progress');
        const lines = document.getElementById('log').textContent.split('\n');
        const picture = document.getElementById('picture');
        window.seenProgress.push({ value: bar.value, shown: !bar.hidden, last: lines.at(-1), lines: lines.length,
                                   picture: !picture.hidden || picture.childElementCount > 0 });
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
  // parses it, element for element and text for text; none where drelvik-cli wrote
  // none, and none while a run works.
  async function comparePicture(name, pageRun, cliRun) {
    const seen = await page.evaluate((expected) => {
      const box = document.getElementById('picture');
      const text = (node) => (node ? new XMLSerializer().serializeToString(node) : null);
      return {
        shown: text(box.firstElementChild),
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

  for (const { name, flags, input, output } of table) {
    await compareCase(name, flags, input, output, path.join(tableFolder, name), chooseFile);
    if (name === 'picture-damaged') await lookAtPicture(name);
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
    const state = () => page.evaluate(() => ({
      output: document.getElementById('output').value,
      format: document.getElementById('format').value,
      disabled: document.getElementById('format').disabled,
    }));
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
          run.progress.some((seen) => seen.lines > 9), `  ${run.progress.map((seen) => seen.lines).join(' ')}`);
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
    const room = await worker(async () => {
      self.diskPrepare = diskOutputs.prepare;
      diskOutputs.prepare = async () => {};
      return (await engine).maxFileBytes;
    });
    const overlap = table.find((row) => row.name === 'flash-overlap');
    await compareCase('memory-overlap', overlap.flags, overlap.input, overlap.output,
                      path.join(tableFolder, overlap.name), chooseFile);
    sameText('in memory: nothing on disk', sizesOf(await privateFiles()), '');
    await worker(async () => { (await engine).maxFileBytes = 1 << 20; });
    await chooseFile(path.join(tableFolder, 'flash-large', 'big.mbn'));
    await setFields({ output: 'big.mbn.raw', loader: false, format: 'raw' });
    const limited = await pressProcess();
    sameText('over the limit: error text', limited.error, 'Cannot write file "/output/big.mbn.raw". Out of memory.');
    sameText('over the limit: exit status', limited.status, 1);
    sameText('over the limit: log ends as the run does', limited.lines.slice(-2).join('\n'),
             'Extraction complete.\nExtracted 4188768 bytes raw data.');
    sameText('over the limit: nothing to download', limited.links.join(), '');
    await worker(async (before) => {
      (await engine).maxFileBytes = before;
      diskOutputs.prepare = self.diskPrepare;
    }, room);
    const after = await pressProcess();
    sameText('after the limit: the next run writes its image', `${after.status} ${after.links.join()}`, '0 big.mbn.raw');
    sameText('after the limit: on disk again', sizesOf(await privateFiles()), '4188768');
  }

  // A long run: the page answers while the worker lays out an image of 256 MiB.
  // The large sample's last block (60000 bytes behind its 8-byte header) is moved
  // 256 MiB further up, leaving one long hole of filler.
  {
    const folder = path.join(work, 'long', kind);
    fs.mkdirSync(folder, { recursive: true });
    const bytes = fs.readFileSync(path.join(tableFolder, 'flash-large', 'big.mbn'));
    const lastHeader = bytes.length - 60000 - 8;
    bytes.writeInt32LE(bytes.readInt32LE(lastHeader) + 0x10000000, lastHeader);
    fs.writeFileSync(path.join(folder, 'long.mbn'), bytes);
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

  sameText('no request left 127.0.0.1', foreignRequests.join(' '), '');
}
