// What the page's Output may be: the name of one file in the run's folder, which
// the browser then offers for download under that same name. The page checks a
// name before each run and the worker again before it hands it to the engine, so
// that nothing is ever written outside that folder. Chromium and Firefox ESR (on
// Linux, as tested) save a download under another name, or not at all, where it
// holds a control or format character (U+202E among them), a blank other than
// the space, one of " * / : < > ? \ | %, begins or ends with a space or a dot or
// begins with "~". A file system takes names of up to 255 bytes, and each
// browser first saves a download under a longer name: Chromium adds
// ".crdownload" (11 bytes), and Firefox, at times, puts "." and 8 random
// characters before the ending and ".part" after it (14 bytes) and cancels the
// download where that name is too long. So 241 bytes is the most either saves
// every time.
'use strict';

// eslint-disable-next-line no-unused-vars
const outputName = (() => {
  const kMaxNameBytes = 241;
  // A loader file's longer part: "_PROLOGUE" before the ending.
  const kLoaderPartBytes = '_PROLOGUE'.length;
  const kChangedCharacter = /(?! )[\p{Cc}\p{Cf}\p{Z}"*/:<>?\\|%]/u;
  const kFolderPart = /[/\\]|^\.\.?$/;
  const kChangedEnds = /^[ .~]|[ .]$/;
  // As Windows names its devices, with any ending: the browser there does not
  // save a file under such a name.
  const kWindowsDevice = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\..*)?$/i;

  function shown(character) {
    return /[\p{L}\p{N}\p{P}\p{S}]/u.test(character)
      ? `"${character}"` : `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
  }

  // The text of the refusal, or '' for a name the page can keep. An empty name
  // is left to the engine, which says it cannot create that file, as every
  // front end does.
  function refusal(name, loader) {
    if (name === '') return '';
    if (kFolderPart.test(name)) return 'Output is the name of a file, without a folder.';
    const changed = name.match(kChangedCharacter);
    if (changed) {
      return `Output cannot hold ${shown(changed[0])}: the browser would save the file under another name.`;
    }
    if (kChangedEnds.test(name)) {
      return 'Output cannot begin or end with a space or a dot, nor begin with "~": the browser would save ' +
             'the file under another name.';
    }
    if (kWindowsDevice.test(name)) {
      return `Output "${name}" is the name of a device on Windows: the browser would not save the file there.`;
    }
    const bytes = new TextEncoder().encode(name).length + (loader ? kLoaderPartBytes : 0);
    if (bytes > kMaxNameBytes) {
      return `Output is too long: the browser saves a file name of at most ${kMaxNameBytes} bytes, ` +
             `and this one${loader ? '\'s longer part' : ''} has ${bytes}.`;
    }
    return '';
  }

  // Output for a chosen file's name: each character the browser would change
  // becomes "_", as the browser itself would make it (an input box cannot hold
  // a line break at all), and a name too long is cut to fit.
  function forFile(name, ending) {
    let base = name.replace(new RegExp(kChangedCharacter.source, 'gu'), '_').replace(/^[ .~]/, '_');
    if (ending === '') base = base.replace(/[ .]$/, '_');
    if (kWindowsDevice.test(base + ending)) base = '_' + base;
    const room = kMaxNameBytes - kLoaderPartBytes - new TextEncoder().encode(ending).length;
    while (new TextEncoder().encode(base).length > room) base = Array.from(base).slice(0, -1).join('');
    return base + ending;
  }

  return { refusal, forFile, kMaxNameBytes };
})();
