// Runs the engine off the page's thread, so that the page stays responsive while
// a large file is worked on. One message per run:
//   in:  { file: File | null, output: string, loader: boolean }
//   out: { type: 'lines', lines: [...] } any number of times, then
//        { type: 'done', status, error, files: [{ name, size, blob }] }
// The chosen file is read where it is (WORKERFS: slices, never a whole copy);
// outputs are written to /output, the working folder, and handed over as Blobs.
'use strict';
importScripts('drelvik.js');

let pendingLines = [];
let lastSent = 0;
let runError = null;

function sendLines() {
  if (pendingLines.length > 0) postMessage({ type: 'lines', lines: pendingLines });
  pendingLines = [];
  lastSent = Date.now();
}

// One file may take at most a quarter of the memory the browser reports for the
// device (it reports 8 GiB at most; the file layer caps it at the largest image): a
// file beyond that ends the run with "Out of memory" instead of taking the tab down.
const kMaxFileBytes = ((self.navigator && navigator.deviceMemory) || 8) * 2 ** 28;

function startEngine() {
  return createDrelvik({
    maxFileBytes: kMaxFileBytes,
    onLogLine(line) {
      pendingLines.push(line);
      // Batches: a damaged file can log a line per block.
      if (pendingLines.length >= 5000 || Date.now() - lastSent > 100) sendLines();
    },
    onRunError(text) {
      runError = text;
    },
    print(text) { console.log(text); },
    printErr(text) { console.warn(text); },
  });
}

// Lines held back for a batch go out while the engine works on: at its next
// read of the chosen file or write of an output, once 100 ms have passed.
function sendLinesWhileWorking(module) {
  const sendWhenDue = (operation) => function (...args) {
    if (pendingLines.length > 0 && Date.now() - lastSent > 100) sendLines();
    return operation.apply(this, args);
  };
  const reading = module.WORKERFS.stream_ops;
  reading.read = sendWhenDue(reading.read);
  const writing = module.MEMFS.ops_table.file.stream;
  writing.write = sendWhenDue(writing.write);
  return module;
}

let engine = startEngine().then(sendLinesWhileWorking);

// The files written, each handed over as a Blob (which the browser may keep on
// disk), so that no array of an image's size is copied between threads.
function takeOutputs(FS) {
  const files = [];
  let failure = null;
  for (const name of FS.readdir('/output')) {
    if (name === '.' || name === '..') continue;
    const path = '/output/' + name;
    const node = FS.lookupPath(path).node;
    const size = node.usedBytes;
    try {
      const bytes = node.contents ? node.contents.subarray(0, size) : new Uint8Array(0);
      files.push({ name, size, blob: new Blob([bytes], { type: 'application/octet-stream' }) });
    } catch (error) {
      failure = failure || `The browser could not keep "${name}" (${size} bytes): ${error.message}.`;
    }
    node.contents = null;
    FS.unlink(path);
  }
  return { files, failure };
}

function run(module, { file, output, loader }) {
  const FS = module.FS;
  if (FS.analyzePath('/input').exists) {
    FS.unmount('/input');
  } else {
    FS.mkdir('/input');
  }
  FS.mount(module.WORKERFS, { files: file ? [file] : [] }, '/input');
  // Empty at every start: each run's outputs are taken out of it.
  if (!FS.analyzePath('/output').exists) FS.mkdir('/output');
  FS.chdir('/output');
  runError = null;
  pendingLines = [];
  // An output is about as large as the input (a dense image, the loader's parts).
  module.expectedFileBytes = file ? file.size : 0;
  const input = file ? '/input/' + file.name : '';
  const status = module.ccall('drelvikRun', 'number', ['string', 'string', 'number'],
                              [input, output, loader ? 1 : 0]);
  sendLines();
  const outputs = takeOutputs(FS);
  return { status: outputs.failure ? 1 : status, error: runError || outputs.failure, files: outputs.files };
}

onmessage = async (event) => {
  let result;
  try {
    result = run(await engine, event.data);
  } catch (failure) {
    // The engine could not start, or stopped (it aborts only on a fault of its
    // own): the log so far stays, the page says so, the next run gets a fresh one.
    sendLines();
    engine = startEngine().then(sendLinesWhileWorking);
    result = { status: 1, error: 'The engine stopped: ' + (failure && failure.message || failure) + '.', files: [] };
  }
  postMessage({ type: 'done', ...result });
};
