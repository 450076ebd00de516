// Times a run that logs a million lines (a file of 1,000,000 16-byte blocks each
// over the one before, 44 MB) in the page, against drelvik-cli on the same file with
// its log going to a file: the page's time from pressing Process to the end of the
// run, the longest the page's thread was held (how late a 10 ms timer came at
// worst while the run worked), and the browser's memory (all its processes)
// before and after. Targets: the page within 2 x drelvik-cli's time, its thread
// never held 100 ms.
//
//   node tests/web/log_bench.mjs SITE_DIR DRELVIK_CLI
//
// BENCH_RUNS rounds (3), BENCH_LINES blocks (1000000), BROWSERS (chromium); files in
// a fresh folder under BENCH_DIR, TMPDIR or /var/tmp. Exits with 1 when a target is
// missed.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browserKinds, browserMemory, launchBrowser, serveSite } from './browsers.mjs';
import { overlappingBlocks } from './damaged_files.mjs';

const [site, cli] = process.argv.slice(2).map((arg) => path.resolve(arg));
if (!cli) {
  console.error('usage: log_bench.mjs SITE_DIR DRELVIK_CLI');
  process.exit(2);
}
const rounds = Number(process.env.BENCH_RUNS || 3);
const blocks = Number(process.env.BENCH_LINES || 1000000);
const work = fs.mkdtempSync(path.join(process.env.BENCH_DIR || process.env.TMPDIR || '/var/tmp', 'drelvik-log-bench.'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let missed = 0;

const input = path.join(work, 'overlap.mbn');
fs.writeFileSync(input, overlappingBlocks(blocks));
const cliRun = () => {
  const log = fs.openSync(path.join(work, 'cli.log'), 'w');
  const start = process.hrtime.bigint();
  const result = spawnSync(cli, [input, path.join(work, 'cli.raw')], { stdio: ['ignore', log, 'ignore'] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  fs.closeSync(log);
  if (result.status !== 0) throw new Error(`drelvik-cli ended with ${result.status}`);
  return ms;
};

const server = await serveSite(site);
const summary = [];
try {
  for (const kind of browserKinds()) {
    const { browser, page } = await launchBrowser(kind);
    try {
      await page.setViewport({ width: 1000, height: 660 });
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => document.body.dataset.state === 'idle', { timeout: 60000 });
      await (await page.$('#file')).uploadFile(input);
      const times = { page: [], cli: [], wait: [] };
      let memory = '';
      for (let round = 0; round < rounds; round += 1) {
        const before = browserMemory(browser);
        await page.evaluate(() => {
          let last = performance.now();
          window.bench = { start: last, longest: 0 };
          window.bench.timer = setInterval(() => {
            const now = performance.now();
            if (document.body.dataset.state === 'working') window.bench.longest = Math.max(window.bench.longest, now - last);
            last = now;
          }, 10);
          delete document.getElementById('status').dataset.exitStatus;
          document.getElementById('process').click();
        });
        await page.waitForFunction(() => document.body.dataset.state === 'idle' &&
                                         document.getElementById('status').dataset.exitStatus !== undefined,
                                   { polling: 'mutation', timeout: 300000 });
        const run = await page.evaluate(() => {
          clearInterval(window.bench.timer);
          return { ms: performance.now() - window.bench.start, longest: window.bench.longest,
                   status: Number(document.getElementById('status').dataset.exitStatus),
                   lines: document.getElementById('log').textContent.split('\n').length - 1 };
        });
        const after = browserMemory(browser);
        const cliMs = cliRun();
        if (run.status !== 0 || run.lines !== blocks + 10) throw new Error(`the page's run: ${JSON.stringify(run)}`);
        times.page.push(run.ms);
        times.cli.push(cliMs);
        times.wait.push(run.longest);
        memory = `${(before / 2 ** 20).toFixed(0)} -> ${(after / 2 ** 20).toFixed(0)} MiB`;
        console.log(`[${kind}] round ${round + 1}: page ${run.ms.toFixed(0)} ms, longest timer wait ` +
                    `${run.longest.toFixed(0)} ms, drelvik-cli ${cliMs.toFixed(0)} ms, browser's memory ${memory}`);
      }
      const ratio = median(times.page) / median(times.cli);
      const longest = Math.max(...times.wait);
      const verdict = ratio <= 2 && longest < 100 ? 'PASS' : 'FAIL';
      if (verdict === 'FAIL') missed += 1;
      summary.push(`| ${kind} | ${median(times.page).toFixed(0)} | ${median(times.cli).toFixed(0)} | ` +
                   `${ratio.toFixed(2)} × (≤ 2 ×) | ${longest.toFixed(0)} (< 100) | ${memory} | ${verdict} |`);
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`\n== ${blocks} log lines, medians of ${rounds} rounds`);
console.log('| browser | page ms | drelvik-cli ms | page / drelvik-cli | longest timer wait ms | browser\'s memory, last round | |');
console.log('|---|---|---|---|---|---|---|');
for (const line of summary) console.log(line);
process.exit(missed === 0 ? 0 : 1);
