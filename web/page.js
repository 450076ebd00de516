// The page: the window's fields, a drop zone, the run handed to worker.js, and the
// run's picture.
'use strict';

const $ = (id) => document.getElementById(id);
const fileInput = $('file');
const output = $('output');
const format = $('format');
const loader = $('loader');
const processButton = $('process');
const log = $('log');
const busy = $('busy');
const progress = $('progress');
const status = $('status');
const errorBox = $('error');
const downloads = $('downloads');
const drop = $('drop');
const picture = $('picture');

// The form's choices are the engine's, as the windows' are (the worker keeps them):
// the Format list, its lock in Loader mode and Output's ending follow what it says.
// As the window's Flashfile "..." button does, a chosen file gives Output its name and
// the ending of the format shown. The formats come from the engine when it has
// started; until then the page waits.
let formView = { listEnabled: false, ending: '' };
let formAsked = 0;

let worker = null;
let chosen = null;
let links = [];
// The worker's folder in the browser's private file system, removed when the page
// is closed, and the handle of the system's root, at hand for that moment.
let outputsFolder = '';
let outputsRoot = null;
// The log area's last line while a run works: "Working… N %".
// It says what the progress bar does, for the eye only: a screen reader hears the
// bar and the status line.
const workingLine = document.createElement('span');
workingLine.className = 'working';
workingLine.setAttribute('aria-hidden', 'true');
// A run's fields, locked while it works (the format's lock also follows Loader).
const runFields = [fileInput, output, loader, format];
let running = false;

// "NAME (N bytes)", the name isolated: its own right-to-left text (or a U+202E in
// it) cannot reorder what stands beside it.
function nameAndSize(name, size) {
  const isolated = document.createElement('bdi');
  isolated.textContent = name;
  return [isolated, ` (${size.toLocaleString('en')} bytes)`];
}

function choose(file) {
  chosen = file;
  if (file) $('chosen').replaceChildren(...nameAndSize(file.name, file.size));
  else $('chosen').textContent = 'Drop a file here, or choose one.';
  if (file) output.value = outputName.forFile(file.name, formView.ending);
}

fileInput.addEventListener('change', () => choose(fileInput.files[0] || null));

// A change of Loader or of the list goes to the engine; what it says comes back in
// showForm. document.body.dataset.form is "settled" once every answer is in.
function askForm(event, value) {
  formAsked += 1;
  document.body.dataset.form = 'asked';
  worker.postMessage({ type: 'form', event, value, output: output.value });
}

function showForm(view, answer = true) {
  formView = view;
  format.selectedIndex = view.shown;
  format.disabled = running || !view.listEnabled;
  // Output as the engine was given it, not changed by the user since.
  if (view.output !== null && output.value === view.asked) output.value = view.output;
  if (answer) formAsked -= 1;
  if (formAsked === 0) document.body.dataset.form = 'settled';
}

format.addEventListener('change', () => askForm('format', format.selectedIndex));

function followLoader() {
  if (format.options.length === 0 || running) return;
  format.disabled = !formView.listEnabled;
}
loader.addEventListener('change', () => askForm('loader', loader.checked));

// A file dropped anywhere on the page is taken as the input; the browser would
// otherwise open it in place of the page.
function takeDrop(event) {
  event.preventDefault();
  drop.classList.remove('over');
  if (running) return;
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

// The run's picture, drawn by the engine as SVG: parsed as SVG, never as HTML, and
// put in place as it is; CSS scales it to the page's width (it has a viewBox), and
// each mark's <title> is the browser's tooltip on it. None before a run and after
// one that wrote nothing.
const kSvgNamespace = 'http://www.w3.org/2000/svg';
function showPicture(svg) {
  picture.replaceChildren();
  picture.hidden = true;
  marks = [];
  markTitle.textContent = '';
  if (!svg) return;
  const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.namespaceURI !== kSvgNamespace || root.localName !== 'svg' ||
      parsed.getElementsByTagName('parsererror').length > 0) return;
  const shown = document.importNode(root, true);
  picture.append(shown);
  picture.hidden = false;
  // Every titled mark is reached from the keyboard too: the picture is one stop
  // of Tab, the arrow keys (Home, End) go from mark to mark, each named by its
  // title, which the line below the picture shows while it has the focus.
  marks = [...shown.querySelectorAll('*')].filter((mark) => mark.querySelector(':scope > title'));
  marks.forEach((mark, at) => {
    mark.setAttribute('role', 'img');
    mark.setAttribute('tabindex', at === 0 ? '0' : '-1');
  });
}

let marks = [];
const markTitle = $('mark');
// Shown as a mark takes the focus (heard in capture: an SVG element's focus
// bubbles to no focusin in Firefox) and as the keys move it.
function showMarkTitle(mark) {
  const title = marks.includes(mark) && mark.querySelector(':scope > title');
  markTitle.textContent = title ? title.textContent : '';
}
picture.addEventListener('focus', (event) => showMarkTitle(event.target), true);
picture.addEventListener('blur', (event) => {
  if (!marks.includes(event.relatedTarget)) markTitle.textContent = '';
}, true);
const kMarkKeys = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1, Home: -Infinity, End: Infinity };
picture.addEventListener('keydown', (event) => {
  const at = marks.indexOf(event.target);
  if (at < 0 || !(event.key in kMarkKeys)) return;
  event.preventDefault();
  const next = marks[Math.max(0, Math.min(marks.length - 1, at + kMarkKeys[event.key]))];
  event.target.setAttribute('tabindex', '-1');
  next.setAttribute('tabindex', '0');
  next.focus();
  showMarkTitle(next);
});

function showProgress(read, size) {
  const percent = size > 0 ? Math.min(100, (100 * read) / size) : 0;
  progress.value = percent;
  workingLine.textContent = `Working\u2026 ${Math.floor(percent)} %`;
}

function setBusy(working) {
  running = working;
  processButton.disabled = working;
  for (const field of runFields) field.disabled = working;
  drop.classList.toggle('locked', working);
  busy.hidden = !working;
  progress.hidden = !working;
  if (working) {
    showProgress(0, 0);
    log.append(workingLine);
  } else {
    showLines();
    workingLine.remove();
    followLoader();
  }
  document.body.dataset.state = working ? 'working' : 'idle';
}

function offerDownload(file) {
  const url = URL.createObjectURL(file.blob);
  links.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.replaceChildren(...nameAndSize(file.name, file.size));
  downloads.append(link);
}

// The status line is heard: it says when a run starts and how it ended, nothing
// in between.
function finish(result) {
  for (const file of result.files) offerDownload(file);
  status.dataset.exitStatus = String(result.status);
  const written = result.files.length;
  status.textContent = written === 0 ? 'Nothing written.'
                                     : `Done: ${written} ${written === 1 ? 'file' : 'files'} written.`;
  showError(result.error || '');
  showPicture(result.picture);
  setBusy(false);
}

// The log: the lines from the worker (in batches, at most every 100 ms) go in once
// per frame, in blocks of up to 200 lines, 100 blocks to a page of the log. The
// browser lays out a block or a page only while it is in view (content-visibility:
// auto) and otherwise counts it at its lines' height, so a frame costs the lines it
// adds, and the pages, however long the log has grown. The view stays at the end
// if it was there.
const kLinesPerBlock = 200;
const kBlocksPerPage = 100;
let waitingBatches = [];
let frameAsked = false;
let lineHeight = 0;
let logPage = null;

function newBlock(text, count) {
  if (!logPage || logPage.childElementCount >= kBlocksPerPage) {
    logPage = document.createElement('div');
    logPage.className = 'page';
    logPage.lineCount = 0;
    log.insertBefore(logPage, workingLine.parentNode === log ? workingLine : null);
  }
  const block = document.createElement('div');
  block.className = 'lines';
  block.style.containIntrinsicBlockSize = `auto ${Math.ceil(count * lineHeight)}px`;
  block.textContent = text;
  logPage.append(block);
  logPage.lineCount += count;
  logPage.style.containIntrinsicBlockSize = `auto ${Math.ceil(logPage.lineCount * lineHeight)}px`;
}

function showLines() {
  frameAsked = false;
  if (waitingBatches.length === 0) return;
  if (!lineHeight) lineHeight = parseFloat(getComputedStyle(log).lineHeight) || 18;
  const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < lineHeight;
  for (const { text } of waitingBatches) {
    for (let start = 0; start < text.length;) {
      let end = start;
      let count = 0;
      while (end < text.length && count < kLinesPerBlock) {
        const next = text.indexOf('\n', end);
        end = next < 0 ? text.length : next + 1;
        count += 1;
      }
      newBlock(text.slice(start, end), count);
      start = end;
    }
  }
  waitingBatches = [];
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function addLines(text, count) {
  waitingBatches.push({ text, count });
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(showLines);
}

// The list of formats, once: the first is chosen, and the page is ready.
function takeFormats(formats, view) {
  if (format.options.length > 0) return;
  for (const { name, label } of formats) format.append(new Option(label, name));
  showForm(view, false);
  setBusy(false);
}

// The worker runs under this page's Content-Security-Policy: one started from a
// script's address takes the policy that script was served with (a static
// folder sends none), one started from a blob: address takes its creator's. The
// blob only loads worker.js from this folder, and tells it where that is.
function startWorkerScript(name) {
  const folder = new URL('.', document.baseURI).href;
  const source = `'use strict';\nself.siteFolder = ${JSON.stringify(folder)};\n` +
                 `importScripts(${JSON.stringify(new URL(name, folder).href)});\n`;
  const address = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const started = new Worker(address);
  started.addEventListener('message', () => URL.revokeObjectURL(address), { once: true });
  return started;
}

function startWorker() {
  worker = startWorkerScript('worker.js');
  worker.onmessage = ({ data }) => {
    if (data.type === 'lines') {
      addLines(data.text, data.count);
    } else if (data.type === 'progress') {
      showProgress(data.read, data.size);
    } else if (data.type === 'folder') {
      outputsFolder = data.name;
      navigator.storage.getDirectory().then((root) => { outputsRoot = root; }, () => {});
    } else if (data.type === 'formats') {
      takeFormats(data.formats, data.form);
    } else if (data.type === 'form') {
      showForm(data);
    } else if (data.type === 'done') {
      finish(data);
    }
  };
  // The worker itself failed (it could not load, or the browser stopped it):
  // a fresh one for the next run.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    startWorker();
    finish({ status: 1, error: `The engine stopped: ${event.message || 'unknown error'}.`, files: [] });
  };
}
startWorker();

// The outputs on disk go with the page: removed at once when it is closed (the
// browser carries out a removal asked for then only if the folder's handle is at
// hand). The worker holds no file open between runs; should a removal not happen
// (a run still working, a crash), the next page of this site removes the folder.
// A page kept for the Back button keeps its outputs.
window.addEventListener('pagehide', (event) => {
  if (!outputsFolder || !outputsRoot || event.persisted) return;
  outputsRoot.removeEntry(outputsFolder, { recursive: true }).catch(() => {});
});

processButton.addEventListener('click', () => {
  // A name the page cannot keep is refused before the run, as a dropped folder is.
  const refusal = outputName.refusal(output.value, loader.checked);
  showError(refusal);
  if (refusal) return;
  waitingBatches = [];
  logPage = null;
  log.textContent = '';
  delete status.dataset.exitStatus;
  showPicture(null);
  forgetDownloads();
  setBusy(true);
  status.textContent = 'Working\u2026';
  worker.postMessage({ file: chosen, output: output.value, loader: loader.checked });
});
// Until the engine has started and named its formats.
processButton.disabled = true;
format.disabled = true;
document.body.dataset.state = 'starting';
