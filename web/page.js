// The page: the window's fields, a drop zone, and the run handed to worker.js.
'use strict';

const $ = (id) => document.getElementById(id);
const fileInput = $('file');
const output = $('output');
const loader = $('loader');
const processButton = $('process');
const log = $('log');
const busy = $('busy');
const status = $('status');
const errorBox = $('error');
const downloads = $('downloads');
const drop = $('drop');

// As the window's Flashfile "..." button does: Output becomes the input's name + ".raw".
const kChosenInputOutputSuffix = '.raw';

let worker = new Worker('worker.js');
let chosen = null;
let links = [];

function choose(file) {
  chosen = file;
  $('chosen').textContent = file ? `${file.name} (${file.size.toLocaleString('en')} bytes)`
                                 : 'Drop a file here, or choose one.';
  if (file) output.value = file.name + kChosenInputOutputSuffix;
}

fileInput.addEventListener('change', () => choose(fileInput.files[0] || null));

// A file dropped anywhere on the page is taken as the input; the browser would
// otherwise open it in place of the page.
function takeDrop(event) {
  event.preventDefault();
  drop.classList.remove('over');
  const files = event.dataTransfer ? event.dataTransfer.files : null;
  if (!files || files.length !== 1) {
    showError('Drop one file.');
    return;
  }
  fileInput.files = files;
  choose(files[0]);
}
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) drop.classList.remove('over');
});
document.addEventListener('drop', takeDrop);

function showError(text) {
  errorBox.textContent = text;
  errorBox.hidden = !text;
}

function forgetDownloads() {
  for (const url of links) URL.revokeObjectURL(url);
  links = [];
  downloads.replaceChildren();
}

function setBusy(working) {
  processButton.disabled = working;
  busy.hidden = !working;
  document.body.dataset.state = working ? 'working' : 'idle';
}

function offerDownload(file) {
  const url = URL.createObjectURL(file.blob);
  links.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.textContent = `${file.name} (${file.size.toLocaleString('en')} bytes)`;
  downloads.append(link);
}

function finish(result) {
  for (const file of result.files) offerDownload(file);
  status.dataset.exitStatus = String(result.status);
  const written = result.files.length;
  status.textContent = written === 0 ? 'Nothing written.'
                                     : `Done: ${written} ${written === 1 ? 'file' : 'files'} written.`;
  showError(result.error || '');
  setBusy(false);
}

function listen() {
  worker.onmessage = ({ data }) => {
    if (data.type === 'lines') {
      log.append(data.lines.join('\n') + '\n');
      log.scrollTop = log.scrollHeight;
    } else if (data.type === 'done') {
      finish(data);
    }
  };
  // The worker itself failed (it could not load, or the browser stopped it):
  // a fresh one for the next run.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    worker = new Worker('worker.js');
    listen();
    finish({ status: 1, error: `The engine stopped: ${event.message || 'unknown error'}.`, files: [] });
  };
}
listen();

processButton.addEventListener('click', () => {
  log.textContent = '';
  status.textContent = '';
  delete status.dataset.exitStatus;
  showError('');
  forgetDownloads();
  setBusy(true);
  worker.postMessage({ file: chosen, output: output.value, loader: loader.checked });
});
setBusy(false);
