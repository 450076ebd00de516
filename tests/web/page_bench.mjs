// Times the page in headless Chromium against its own floor, measured in the same
// rounds: the time the page's worker needs just to read the same file through
// with FileReaderSync in large slices (the fastest of 4, 16 and 64 MiB, chosen
// once per file). The page's time runs from pressing Process to the download
// links; drelvik-cli's time on the same file is printed beside it. Each case's
// output is downloaded once and compared with drelvik-cli's byte for byte.
//
//   node tests/web/page_bench.mjs SITE_DIR DRELVIK_CLI BENCH_GEN
//
// BENCH_RUNS rounds (5), BENCH_WEB_CASES ("large tiny sparse"), files in a fresh
// folder under BENCH_DIR, TMPDIR or /var/tmp. Exits with 1 when a target is missed.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { serveSite } from './browsers.mjs';

const [site, cli, gen] = process.argv.slice(2).map((arg) => path.resolve(arg));
if (!gen) {
  console.error('usage: page_bench.mjs SITE_DIR DRELVIK_CLI BENCH_GEN');
  process.exit(2);
}
const rounds = Number(process.env.BENCH_RUNS || 5);
const cases = (process.env.BENCH_WEB_CASES || 'large tiny sparse').split(' ').filter(Boolean);
const kCases = {
  large: { title: 'Flash, 1 GiB of 64 KiB blocks', target: 2 },
  tiny: { title: 'Flash, 64 MiB of 16-byte blocks', target: 3 },
  sparse: { title: 'Flash, sparse 1.5 GiB image', target: null },
};
const work = fs.mkdtempSync(path.join(process.env.BENCH_DIR || process.env.TMPDIR || '/var/tmp', 'drelvik-page-bench.'));
const profile = path.join(work, 'profile');
let missed = 0;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serveSite(site);
const { origin } = server;
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
  userDataDir: profile,
});
const summary = [];
try {
  const page = await browser.newPage();
  const session = await browser.target().createCDPSession();
  const downloads = new Map();
  session.on('Browser.downloadWillBegin', (event) => downloads.set(event.guid, { name: event.suggestedFilename }));
  session.on('Browser.downloadProgress', (event) => {
    const entry = downloads.get(event.guid);
    if (entry && (event.state === 'completed' || event.state === 'canceled')) {
      entry.state = event.state;
      entry.resolve?.();
    }
  });
  await page.goto(`${origin}/`);
  const worker = await waitFor(() => page.workers()[0]);
  // The floor runs in the page's own worker, beside its runs, once the worker's
  // script has set its handler.
  await waitFor(async () => worker.evaluate(() => Boolean(self.onmessage)));
  await worker.evaluate(() => {
    const runs = self.onmessage;
    self.onmessage = (event) => {
      if (!event.data || !event.data.floor) return runs(event);
      const { file, slice } = event.data;
      const reader = new FileReaderSync();
      const start = performance.now();
      let seen = 0;
      for (let at = 0; at < file.size; at += slice) {
        seen += reader.readAsArrayBuffer(file.slice(at, at + slice)).byteLength;
      }
      postMessage({ type: 'floor', ms: performance.now() - start, seen });
      return undefined;
    };
  });

  const floor = (slice) => page.evaluate((slice) => new Promise((resolve) => {
    const heard = ({ data }) => {
      if (data.type !== 'floor') return;
      worker.removeEventListener('message', heard);
      resolve(data);
    };
    worker.addEventListener('message', heard);
    worker.postMessage({ floor: true, file: chosen, slice });
  }), slice);

  // From the press of Process to the links; the progress messages' times on the way.
  const pageRun = () => page.evaluate(() => new Promise((resolve) => {
    const heard = [];
    const listen = ({ data }) => { if (data.type === 'progress') heard.push(performance.now()); };
    worker.addEventListener('message', listen);
    const start = performance.now();
    const watch = new MutationObserver(() => {
      const status = document.getElementById('status').dataset.exitStatus;
      if (document.body.dataset.state !== 'idle' || status === undefined) return;
      const ms = performance.now() - start;
      watch.disconnect();
      worker.removeEventListener('message', listen);
      const gaps = heard.slice(1).map((at, i) => at - heard[i]);
      resolve({ ms, status: Number(status), updates: heard.length, longestGap: gaps.length ? Math.max(...gaps) : null,
                links: [...document.querySelectorAll('#downloads a')].map((a) => a.textContent) });
    });
    watch.observe(document.body, { attributes: true, subtree: true, childList: true });
    document.getElementById('process').click();
  }));

  const cliRun = (input, output) => {
    const start = process.hrtime.bigint();
    const result = spawnSync(cli, [input, output], { stdio: 'ignore' });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (result.status !== 0) throw new Error(`drelvik-cli ended with ${result.status}`);
    return ms;
  };

  for (const kind of cases) {
    const { title, target } = kCases[kind];
    console.log(`\n== ${title}`);
    const input = path.join(work, `${kind}.mbn`);
    spawnSync(gen, [kind, input], { stdio: 'inherit' });
    const cliOutput = path.join(work, 'cli.raw');
    cliRun(input, cliOutput);
    await (await page.$('#file')).uploadFile(input);
    await page.$eval('#output', (element) => { element.value = 'bench.raw'; });

    // Untimed: the page's output is drelvik-cli's, and the fastest slice.
    const first = await pageRun();
    const folder = path.join(work, 'download');
    fs.mkdirSync(folder, { recursive: true });
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    const before = new Set(downloads.keys());
    await page.click('#downloads a');
    const guid = await waitFor(() => [...downloads.keys()].find((key) => !before.has(key)));
    const entry = downloads.get(guid);
    if (!entry.state) await new Promise((resolve) => { entry.resolve = resolve; });
    const same = spawnSync('cmp', [path.join(folder, entry.name), cliOutput]).status === 0;
    console.log(`  page: ${first.links.join(', ')}, ${same ? 'the same bytes as' : 'NOT the same bytes as'} drelvik-cli's ` +
                `${fs.statSync(cliOutput).size} bytes`);
    if (!same) missed += 1;
    fs.rmSync(folder, { recursive: true });
    let slice = 0;
    let fastest = Infinity;
    for (const size of [4, 16, 64]) {
      const { ms } = await floor(size << 20);
      if (ms < fastest) [fastest, slice] = [ms, size << 20];
    }
    console.log(`  floor: FileReaderSync in slices of ${slice >> 20} MiB`);

    const times = { page: [], floor: [], cli: [], ratio: [], gap: [], rate: [] };
    for (let round = 0; round < rounds; round += 1) {
      const { ms: floorMs } = await floor(slice);
      const run = await pageRun();
      const cliMs = cliRun(input, cliOutput);
      fs.rmSync(cliOutput);
      times.page.push(run.ms);
      times.floor.push(floorMs);
      times.cli.push(cliMs);
      times.ratio.push(run.ms / floorMs);
      if (run.longestGap !== null) times.gap.push(run.longestGap);
      times.rate.push(run.updates / (run.ms / 1000));
      console.log(`  round ${round + 1}: page ${run.ms.toFixed(0)} ms (${run.updates} progress updates, longest gap ` +
                  `${run.longestGap === null ? '-' : run.longestGap.toFixed(0)} ms), floor ${floorMs.toFixed(0)} ms, ` +
                  `drelvik-cli ${cliMs.toFixed(0)} ms`);
    }
    const ratio = median(times.ratio);
    const verdict = target === null ? (same ? 'written whole' : 'NOT written whole')
                                    : ratio <= target ? 'PASS' : 'FAIL';
    if (verdict === 'FAIL') missed += 1;
    summary.push(`| ${title} | ${median(times.page).toFixed(0)} | ${median(times.floor).toFixed(0)} | ` +
                 `${ratio.toFixed(2)} ×${target === null ? '' : ` (≤ ${target} ×)`} ${verdict} | ` +
                 `${median(times.cli).toFixed(0)} | ${(median(times.page) / median(times.cli)).toFixed(1)} × | ` +
                 `${median(times.rate).toFixed(1)} | ${times.gap.length ? Math.max(...times.gap).toFixed(0) : '-'} |`);
    fs.rmSync(input);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`\n== summary: medians of ${rounds} rounds in headless Chromium`);
console.log('| case | page ms | floor ms | page / floor | drelvik-cli ms | page / drelvik-cli | progress updates / s | longest gap ms |');
console.log('|---|---|---|---|---|---|---|---|');
for (const line of summary) console.log(line);
process.exit(missed === 0 ? 0 : 1);

async function waitFor(find) {
  for (let tries = 0; tries < 600; tries += 1) {
    const found = await find();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('timed out');
}
