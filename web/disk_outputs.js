// The page's outputs on disk: in the browser's origin-private file system
// (OPFS), written through FileSystemSyncAccessHandle, so that an image is limited
// by the site's storage quota rather than by the tab's memory, and is handed to
// the page as the on-disk File itself (no copy into a Blob).
//
// The engine runs synchronously, while OPFS files and their access handles can
// only be had asynchronously: before each run a few empty files ("slots") are
// opened, and every file the engine creates in the outputs' folder (a temporary
// output, a scratch file) takes a free slot (claim). Names, renames and removals
// stay emscripten's in-memory file system's; only the bytes live in the slot.
// The file layer that does so is browser_files.js; this pool only keeps the
// slots and knows nothing of emscripten. A file created while no slot is free
// lives in memory, as every file does where the browser has no OPFS.
//
// Where the files are: a folder "drelvik-outputs-<random>" per worker in the OPFS
// root, held by a Web Lock of the same name while the worker lives. Between two
// runs it holds exactly the last run's outputs; the next run's start removes
// them, the page removes the folder when it is closed, and any page of this site
// that starts removes the folders whose lock nobody holds (a tab that was killed
// or a browser that crashed) and, as soon as it is freed, those whose lock is
// held by a worker the browser is stopping (a page reloaded or closed mid-run).
'use strict';

// eslint-disable-next-line no-unused-vars
const diskOutputs = (() => {
  const kFolderPrefix = 'drelvik-outputs-';
  // A run creates at most a temporary file per output and one scratch file.
  const kSlots = 4;

  let folder = null;      // this worker's OPFS folder, once ready
  let folderName = '';
  let slotCount = 0;      // names slot files: never reused
  let free = [];          // slots with an open access handle, empty, not in use
  let given = [];         // names of the last run's outputs, still on disk
  const inUse = new Set();  // slots holding a file of the running engine

  function randomName() {
    const bytes = crypto.getRandomValues(new Uint8Array(9));
    return kFolderPrefix + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // Folders of pages that are gone: their worker's lock is free. Those whose
  // lock is held now go once it is free: a page reloaded or closed in the middle
  // of a run leaves a worker that holds its lock until the browser has stopped
  // it, a moment after the next page has started. A page that lives holds its
  // lock all its life, so its folder is never touched; the wait for it ends
  // with this worker. The browser closes a stopped worker's files a little
  // after it frees its lock, and tells no one: until then the folder cannot be
  // removed, and the removal is tried again a while. The worker's start waits
  // for the first try only, so that a folder whose lock is free is gone by the
  // time the page is ready.
  const kRemovalTries = 50;
  const kRemovalPauseMs = 100;
  async function removeLeftover(root, name, tries = kRemovalTries) {
    try {
      await root.removeEntry(name, { recursive: true });
    } catch (error) {
      if (error.name === 'NotFoundError' || tries <= 1) return;
      setTimeout(() => removeLeftover(root, name, tries - 1), kRemovalPauseMs);
    }
  }

  async function sweep(root, mine) {
    const { held = [] } = await navigator.locks.query();
    const live = new Set(held.map((lock) => lock.name));
    for await (const name of root.keys()) {
      if (!name.startsWith(kFolderPrefix) || name === mine) continue;
      if (!live.has(name)) {
        await removeLeftover(root, name);
      } else {
        navigator.locks.request(name, () => removeLeftover(root, name)).catch(() => {});
      }
    }
  }

  // Resolves to the folder's name, or to '' where outputs stay in memory.
  async function open() {
    if (!(self.navigator && navigator.storage && navigator.storage.getDirectory &&
          navigator.locks && self.FileSystemFileHandle &&
          'createSyncAccessHandle' in FileSystemFileHandle.prototype)) return '';
    try {
      const root = await navigator.storage.getDirectory();
      const name = randomName();
      // Held until the worker ends: the lock first, so that a folder without
      // one is always a leftover.
      await new Promise((resolve) => {
        navigator.locks.request(name, () => {
          resolve();
          return new Promise(() => {});
        });
      });
      await sweep(root, name);
      folder = await root.getDirectoryHandle(name, { create: true });
      folderName = name;
      return name;
    } catch (error) {
      console.warn('Outputs stay in memory: ' + error.message);
      folder = null;
      return '';
    }
  }

  async function newSlot() {
    const name = 'slot-' + slotCount++;
    const file = await folder.getFileHandle(name, { create: true });
    return { name, file, access: await file.createSyncAccessHandle() };
  }

  // Before a run: the last run's outputs go, fresh slots come.
  async function prepare() {
    if (!folder) return;
    try {
      for (const name of given) await folder.removeEntry(name);
      given = [];
      while (free.length < kSlots) free.push(await newSlot());
    } catch (error) {
      // Storage the browser took away or refuses: this run's files in memory.
      console.warn('Outputs in memory for this run: ' + error.message);
    }
  }

  // After a run: the File of an output's slot, read from disk.
  async function take(slot) {
    inUse.delete(slot);
    given.push(slot.name);
    // Closed without flush(): that would wait for the bytes to reach the disk
    // (seconds for an image of gigabytes), which a file read back at once
    // does not need.
    slot.access.close();
    // A view of the file on disk, not a copy, typed as raw bytes: a browser
    // guesses at an untyped file's content and may add ".txt" to its name.
    const file = await slot.file.getFile();
    return file.slice(0, file.size, 'application/octet-stream');
  }

  // Then the slots left over are closed and removed, so that no handle stays
  // open between runs (the page can then remove the folder when it is closed).
  async function finish() {
    if (!folder) return;
    // Besides the free ones, those of an engine that stopped mid-run.
    const left = free.concat([...inUse]);
    free = [];
    inUse.clear();
    for (const slot of left) {
      try {
        slot.access.close();
        await folder.removeEntry(slot.name);
      } catch (error) {
        console.warn(error.message);
      }
    }
  }

  // A free slot for a file the engine creates in the outputs' folder, or null:
  // such a file then lives in memory.
  function claim() {
    const slot = free.pop() || null;
    if (slot) inUse.add(slot);
    return slot;
  }

  // Emptied and back in the pool once its file is removed and closed.
  function giveBack(slot) {
    try {
      slot.access.truncate(0);
      inUse.delete(slot);
      free.push(slot);
    } catch (error) {
      // Left in use: closed and removed when the run has ended.
    }
  }

  return {
    open,
    claim,
    giveBack,
    prepare,
    take,
    finish,
    get folderName() { return folderName; },
  };
})();
