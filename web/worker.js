// Runs the engine off the page's thread, so that the page stays responsive while
// a large file is worked on. One message per run:
//   in:  { file: File | null, output: string, loader: boolean } (the format: the form's, below)
//   out: { type: 'lines', text, count } (count lines, each ended by "\n") and { type: 'progress', read, size } any
//        number of times, then { type: 'done', status, error, files: [{ name, size, blob }],
//        picture } (picture: the run's picture as SVG text, or null after a run that
//        wrote nothing)
// and once, when the worker has its outputs' folder: { type: 'folder', name }; when
// the engine has started: { type: 'formats', formats: [{ name, label, ending }], form }
// (form: the form's choices as below).
// The form's choices are the engine's (drelvikFormChoice), kept here between messages:
//   in:  { type: 'form', event: 'loader' | 'format', value: boolean | index, output }
//   out: { type: 'form', shown, listEnabled, machineEnabled, ending, output, asked }
//        (output: Output's new text, or null when it stays; asked: the Output it was given)
// The chosen file is read where it is (WORKERFS: slices, never a whole copy);
// outputs are written to /output, the working folder: on disk where the browser
// has an origin-private file system (disk_outputs.js), in memory elsewhere. The
// engine's file layer in the browser is drelvik.js's own (browser_files.js).
//
// The page starts it from a blob: address (so that it runs under the page's
// policy) that names the page's folder as self.siteFolder: its scripts are
// found there.
'use strict';
const siteFolder = self.siteFolder || self.location.href;
importScripts(...['drelvik.js', 'disk_outputs.js', 'output_name.js'].map((name) => new URL(name, siteFolder).href));

let pendingLines = [];
let lastSent = 0;
let runError = null;
let picture = null;
let progress = null;
// The form's choices: Loader, and the Flash choice's place in the list.
let form = { loader: false, flash: 0, shown: 0 };
let formatNames = [];

// The page hears of the run at most every 100 ms: lines in batches (a damaged
// file can log a line per block), the share of the input read.
const kSendEveryMs = 100;

// One string per batch: cheaper to hand over than as many strings as lines.
function sendLines() {
  if (pendingLines.length > 0) {
    postMessage({ type: 'lines', text: pendingLines.join('\n') + '\n', count: pendingLines.length });
  }
  pendingLines = [];
  lastSent = Date.now();
}

function sendNow() {
  sendLines();
  if (progress) postMessage({ type: 'progress', ...progress });
}

function sendWhenDue() {
  if (Date.now() - lastSent >= kSendEveryMs) sendNow();
}

// One file may take at most a quarter of the memory the browser reports for the
// device (it reports 8 GiB at most; the file layer caps it at the largest image): a
// file beyond that ends the run with "Out of memory" instead of taking the tab down.
// Files on disk are not held to it.
const kMaxFileBytes = ((self.navigator && navigator.deviceMemory) || 8) * 2 ** 28;

function startEngine() {
  return createDrelvik({
    maxFileBytes: kMaxFileBytes,
    locateFile: (name) => new URL(name, siteFolder).href,
    onLogLine(line) {
      pendingLines.push(line);
      if (pendingLines.length >= 5000) sendLines();
      sendWhenDue();
    },
    onProgress(read, size) {
      progress = { read, size };
      sendWhenDue();
    },
    // Reading the next window of the chosen file holds the worker for a while.
    beforeWindowRead: sendNow,
    // What is held back goes out while the engine works on, also where it reads
    // nothing for a while (the filler of a large hole): at its next read of the
    // chosen file or write of an output, once it is due.
    beforeFileAccess: sendWhenDue,
    onRunError(text) {
      runError = text;
    },
    onPicture(svg) {
      picture = svg;
    },
    print(text) { console.log(text); },
    printErr(text) { console.warn(text); },
  });
}

function prepareFolders(module) {
  const FS = module.FS;
  FS.mkdir('/input');
  FS.mkdir('/output');
  module.browserFiles.keepOnDisk('/output', diskOutputs);
  const formats = JSON.parse(module.ccall('drelvikFormats', 'string', [], []));
  formatNames = formats.map(({ name }) => name);
  postMessage({ type: 'formats', formats, form: changeForm(module, { event: 'show', value: 0, output: '' }) });
  return module;
}

// The folder first: a run waits for it, so that its outputs go to disk.
const disk = diskOutputs.open().then((name) => {
  if (name) postMessage({ type: 'folder', name });
});
let engine = startEngine().then(prepareFolders);

// The files written: those on disk as their File, those in memory as a Blob (which
// the browser may keep on disk), so that no array of an image's size is copied
// between threads.
async function takeOutputs(FS) {
  const files = [];
  let failure = null;
  for (const name of FS.readdir('/output')) {
    if (name === '.' || name === '..') continue;
    const path = '/output/' + name;
    const node = FS.lookupPath(path).node;
    const size = node.usedBytes;
    try {
      if (node.disk) {
        const slot = node.disk;
        node.disk = null;
        files.push({ name, size, blob: await diskOutputs.take(slot) });
      } else {
        const bytes = node.contents ? node.contents.subarray(0, size) : new Uint8Array(0);
        files.push({ name, size, blob: new Blob([bytes], { type: 'application/octet-stream' }) });
      }
    } catch (error) {
      failure = failure || `The browser could not keep "${name}" (${size} bytes): ${error.message}.`;
    }
    node.contents = null;
    FS.unlink(path);
  }
  return { files, failure };
}

const kFormEvents = { show: 0, loader: 1, format: 2 };

function changeForm(module, { event, value, output }) {
  const view = JSON.parse(module.ccall('drelvikFormChoice', 'string',
                                       ['number', 'number', 'number', 'number', 'string'],
                                       [form.loader ? 1 : 0, form.flash, kFormEvents[event], Number(value), output]));
  form = view;
  return { ...view, output: view.outputChanged ? module.ccall('drelvikFormOutput', 'string', [], []) : null,
           asked: output };
}

// The run's format is the one the form shows: what the run is handed in every front end.
function run(module, { file, output, loader }) {
  const format = formatNames[form.shown];
  const FS = module.FS;
  if (module.inputMounted) FS.unmount('/input');
  FS.mount(module.WORKERFS, { files: file ? [file] : [] }, '/input');
  module.inputMounted = true;
  FS.chdir('/output');
  runError = null;
  picture = null;
  pendingLines = [];
  // Told from the start, also where the engine reads little for a long time
  // (a small file with holes of gigabytes).
  progress = { read: 0, size: file ? file.size : 0 };
  lastSent = Date.now();
  // A file in memory: an output is about as large as the input (a dense image,
  // the loader's parts).
  module.expectedFileBytes = file ? file.size : 0;
  const input = file ? '/input/' + file.name : '';
  const status = module.ccall('drelvikRun', 'number', ['string', 'string', 'number', 'string'],
                              [input, output, loader ? 1 : 0, format ?? null]);
  sendLines();
  return status;
}

// drelvik-cli's exit status for arguments it cannot run.
const kUsageStatus = 2;

onmessage = async (event) => {
  if (event.data.type === 'form') {
    postMessage({ type: 'form', ...changeForm(await engine, event.data) });
    return;
  }
  let result;
  // The page refuses such a name before it asks; here it would be written
  // outside the outputs' folder, offered nowhere and never freed.
  const refusal = outputName.refusal(event.data.output, event.data.loader);
  if (refusal) {
    postMessage({ type: 'done', status: kUsageStatus, error: refusal, files: [], picture: null });
    return;
  }
  try {
    const module = await engine;
    await disk;
    await diskOutputs.prepare();
    const status = run(module, event.data);
    const outputs = await takeOutputs(module.FS);
    await diskOutputs.finish();
    result = { status: outputs.failure ? 1 : status, error: runError || outputs.failure, files: outputs.files,
               picture: outputs.failure ? null : picture };
  } catch (failure) {
    // The engine could not start, or stopped (it aborts only on a fault of its
    // own): the log so far stays, the page says so, the next run gets a fresh one.
    sendLines();
    await diskOutputs.finish();
    engine = startEngine().then(prepareFolders);
    result = { status: 1, error: 'The engine stopped: ' + (failure && failure.message || failure) + '.', files: [],
               picture: null };
  }
  postMessage({ type: 'done', ...result });
};
