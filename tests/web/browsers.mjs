// The browsers the page's tests drive, headless, and what differs between them:
// Chromium over the DevTools protocol, Firefox ESR over WebDriver BiDi. Downloads
// land in a folder the caller names and come back as bytes once the browser
// reports them complete; the page's Web Worker is reached the same way in both.
//
// CHROMIUM and FIREFOX name the browsers (default /usr/bin/chromium and
// /usr/bin/firefox-esr); BROWSERS chooses which of them a test runs in
// (a comma-separated list, default "chromium").
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const kBrowserKinds = ['chromium', 'firefox'];

const kLaunchOptions = {
  chromium: () => ({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  }),
  firefox: () => ({
    browser: 'firefox',
    executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    protocol: 'webDriverBiDi',
    headless: true,
  }),
};

// The kinds BROWSERS asks for, in its order; an unknown name is an error, not a skip.
export function browserKinds(list = process.env.BROWSERS || 'chromium') {
  const kinds = list.split(',').map((kind) => kind.trim()).filter(Boolean);
  for (const kind of kinds) {
    if (!kBrowserKinds.includes(kind)) {
      throw new Error(`unknown browser "${kind}" (known: ${kBrowserKinds.join(', ')})`);
    }
  }
  return kinds;
}

// Each browser's record of downloads: one entry per download the browser
// began, in order, with the URL it came from, the name the page suggested, and
// once it ended its state ('complete' or 'canceled') and the file's path.
const watches = new WeakMap();

export async function launchBrowser(kind) {
  if (!kBrowserKinds.includes(kind)) throw new Error(`unknown browser "${kind}"`);
  const browser = await puppeteer.launch(kLaunchOptions[kind]());
  try {
    watches.set(browser, kind === 'chromium' ? await watchCdpDownloads(browser)
                                             : await watchBidiDownloads(browser));
    const page = await browser.newPage();
    return { kind, browser, page };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

async function watchCdpDownloads(browser) {
  const session = await browser.target().createCDPSession();
  const seen = [];
  session.on('Browser.downloadWillBegin', (event) => {
    seen.push({ id: event.guid, url: event.url, name: event.suggestedFilename, state: null, file: null });
  });
  session.on('Browser.downloadProgress', (event) => {
    const entry = seen.find((download) => download.id === event.guid);
    if (!entry || event.state === 'inProgress') return;
    entry.file = event.filePath || null;
    entry.state = event.state === 'completed' ? 'complete' : 'canceled';
  });
  return {
    seen,
    setFolder: (folder) => session.send('Browser.setDownloadBehavior',
                                        { behavior: 'allow', downloadPath: folder, eventsEnabled: true }),
  };
}

// WebDriver BiDi names no download in its events: a download's end is matched
// to the earliest open download from the same URL.
async function watchBidiDownloads(browser) {
  const connection = browser.connection;
  // Older Firefox (140 ESR) lacks the command and sends no download events: say
  // so at launch rather than time out at the first download.
  try {
    await connection.send('browser.setDownloadBehavior', { downloadBehavior: null });
  } catch (error) {
    throw new Error(`${await browser.version()} cannot direct downloads over WebDriver BiDi ` +
                    `(browser.setDownloadBehavior: ${error.message.split(' RemoteError@')[0]})`,
                    { cause: error });
  }
  const seen = [];
  connection.on('browsingContext.downloadWillBegin', (event) => {
    seen.push({ url: event.url, name: event.suggestedFilename, state: null, file: null });
  });
  connection.on('browsingContext.downloadEnd', (event) => {
    const entry = seen.find((download) => download.url === event.url && download.state === null);
    if (!entry) return;
    entry.file = event.filepath || null;
    entry.state = event.status === 'complete' ? 'complete' : 'canceled';
  });
  return {
    seen,
    setFolder: (folder) => connection.send('browser.setDownloadBehavior',
                                           { downloadBehavior: { type: 'allowed', destinationFolder: folder } }),
  };
}

// Clicks a link `a[download]` of the page and waits until the browser reports
// the download complete. Returns { name, bytes }: the name the file was saved
// under in `folder` (the link's download name, unless the browser changed it)
// and its bytes. A canceled download, or one that does not begin or end within
// `timeout` ms, throws. Give each run its own folder: Firefox saves a name that
// is taken there as "name(1).ext", Chromium writes over the file.
export async function downloadLink(page, folder, link, { timeout = 120000 } = {}) {
  const watch = watches.get(page.browser());
  if (!watch) throw new Error('downloadLink: the page belongs to no browser from launchBrowser');
  const destination = path.resolve(folder);
  fs.mkdirSync(destination, { recursive: true });
  await watch.setFolder(destination);
  const { url, name } = await link.evaluate((a) => ({ url: a.href, name: a.download }));
  const from = watch.seen.length;
  // Firefox starts no download at all for a File whose bytes are gone: no event
  // comes, so waiting for the start has its own, shorter limit. Chromium drops a
  // click that comes within a moment of the worker removing the file of the
  // download before it from the private file system (the next run's start does),
  // and takes the same click again: a person clicking after a run of real size
  // is never that quick, a test on a small file is. So the link is clicked again
  // while no download has begun, at most three times in all.
  const begun = () => watch.seen.slice(from).find((download) => download.url === url);
  const startLimit = Math.min(timeout, 30000);
  let entry = null;
  for (let click = 1; !entry; ++click) {
    await link.click();
    const last = click === 3;
    try {
      entry = await waitUntil(begun, last ? startLimit : Math.min(startLimit, 3000),
                              `the download of "${name}" to begin`);
    } catch (error) {
      if (last) throw error;
    }
  }
  // A click taken again on a loaded machine may begin a second download after
  // all: every download the clicks began ends before one is chosen, and the one
  // saved under the link's name counts (Firefox saves the later one as
  // "name(1).ext"; Chromium writes the same file twice).
  const all = () => watch.seen.slice(from).filter((download) => download.url === url);
  await waitUntil(() => all().every((download) => download.state), timeout,
                  `the download of "${name}" to end`);
  const ended = all().map((download) => ({
    ...download, file: download.file || path.join(destination, download.name),
  }));
  const complete = ended.filter((download) => download.state === 'complete');
  if (!complete.length) throw new Error(`the download of "${name}" was canceled`);
  const chosen = complete.find((download) => path.basename(download.file) === name) || complete[0];
  if (path.dirname(chosen.file) !== destination) {
    throw new Error(`the download of "${name}" went to ${chosen.file}`);
  }
  return { name: path.basename(chosen.file), bytes: fs.readFileSync(chosen.file) };
}

// Firefox lists a page's workers over WebDriver BiDi but cannot run script in
// them ("no such frame" for a worker's realm), and the page's policy forbids
// eval there, so tests reach the worker through a bridge, the same in both
// browsers: the test's server serves each worker script with a few lines in
// front that answer callInWorker by calling one of the test's own functions,
// given to serveSite by name and written into that script as source (code the
// worker loads, as the policy allows). bridgeWorkers(page), called before the
// page loads, routes the answers. The worker runs as before, its globals in
// reach of those functions.
function workerBridgeSource(functions) {
  const table = Object.entries(functions).map(([name, fn]) => `  ${JSON.stringify(name)}: ${fn.toString()},`);
  return `'use strict';
// The test's bridge: answers callInWorker, then the page's worker script runs.
self.addEventListener('message', (() => {
  const functions = {
${table.join('\n')}
  };
  return async (event) => {
    const request = event.data && event.data.workerBridge;
    if (!request) return;
    event.stopImmediatePropagation();
    try {
      const value = await functions[request.name](...request.args);
      postMessage({ workerBridge: { id: request.id, value } });
    } catch (error) {
      postMessage({ workerBridge: { id: request.id, error: String((error && error.stack) || error) } });
    }
  };
})());
`;
}

export async function bridgeWorkers(page) {
  await page.evaluateOnNewDocument(() => {
    const PageWorker = window.Worker;
    const waiting = new Map();
    let latest = null;
    let nextId = 0;
    window.Worker = class extends PageWorker {
      constructor(url, options) {
        super(url, options);
        latest = this;
        // Registered before the page's own handlers, so answers never reach them.
        this.addEventListener('message', (event) => {
          const answer = event.data && event.data.workerBridge;
          if (!answer) return;
          event.stopImmediatePropagation();
          waiting.get(answer.id)?.(answer);
          waiting.delete(answer.id);
        });
      }
    };
    // The latest worker the page started answers.
    Object.defineProperty(window, 'workerBridge', {
      value: {
        started: () => latest !== null,
        call: (name, args) => new Promise((resolve, reject) => {
          const id = nextId++;
          waiting.set(id, (answer) => ('error' in answer ? reject(new Error(answer.error)) : resolve(answer.value)));
          latest.postMessage({ workerBridge: { id, name, args } });
        }),
      },
    });
  });
}

// Calls the function `name` given to serveSite in the page's latest worker
// (awaited); its arguments and result must be structured-cloneable. The page
// must have been bridged before it loaded.
export async function callInWorker(page, name, ...args) {
  if (!await page.evaluate(() => 'workerBridge' in window)) {
    throw new Error('callInWorker: the page was loaded without bridgeWorkers');
  }
  await page.waitForFunction(() => window.workerBridge?.started(), { timeout: 30000 });
  return page.evaluate((called, list) => window.workerBridge.call(called, list), name, args);
}

// The site folder served as any static host would (no headers of its own), on
// 127.0.0.1 and a port of its own, with the worker bridge in front of each of
// `workerScripts`, calling `workerFunctions`. Returns { origin, close }.
const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml',
};

export async function serveSite(site, { workerScripts = ['worker.js'], workerFunctions = {} } = {}) {
  const root = path.resolve(site);
  const bridge = workerBridgeSource(workerFunctions);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : path.normalize(name));
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
      response.end(workerScripts.includes(path.relative(root, file)) ? bridge + data : data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The resident memory of a browser's processes, in bytes: the one launched and
// all it started (tabs, workers' processes, the GPU's), read from /proc.
export function browserMemory(browser) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone since it was listed.
    }
  }
  const family = new Set([browser.process().pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (family.has(parent) && !family.has(pid)) {
        family.add(pid);
        grown = true;
      }
    }
  }
  let bytes = 0;
  for (const pid of family) {
    try {
      const rss = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
      if (rss) bytes += Number(rss[1]) * 1024;
    } catch {
      // Gone since it was listed.
    }
  }
  return bytes;
}

// Chromium only: a full garbage collection in each of the browser's pages and
// workers, so that what a measure of memory then sees is what they still hold.
export async function collectGarbage(browser) {
  for (const target of browser.targets()) {
    if (!['page', 'worker', 'other'].includes(target.type())) continue;
    const session = await target.createCDPSession();
    try {
      await session.send('HeapProfiler.collectGarbage');
    } catch {
      // A target with no heap of its own.
    } finally {
      await session.detach().catch(() => {});
    }
  }
}

async function waitUntil(find, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
