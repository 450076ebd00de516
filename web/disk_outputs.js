// The page's outputs on disk: in the browser's origin-private file system
// (OPFS), written through FileSystemSyncAccessHandle, so that an image is limited
// by the site's storage quota rather than by the tab's memory, and is handed to
// the page as the on-disk File itself (no copy into a Blob).
//
// The engine runs synchronously, while OPFS files and their access handles can
// only be had asynchronously: before each run a few empty files ("slots") are
// opened, and every file the engine creates in the outputs' folder (a temporary
// output, a scratch file) takes a free slot. Names, renames and removals stay
// emscripten's in-memory file system's; only the bytes live in the slot. A file
// created while no slot is free lives in memory, as every file does where the
// browser has no OPFS.
//
// Where the files are: a folder "drelvik-outputs-<random>" per worker in the OPFS
// root, held by a Web Lock of the same name while the worker lives. Between two
// runs it holds exactly the last run's outputs; the next run's start removes
// them, the page removes the folder when it is closed, and any page of this site
// that starts removes the folders whose lock nobody holds (a tab that was killed
// or a browser that crashed).
'use strict';

// eslint-disable-next-line no-unused-vars
const diskOutputs = (() => {
  const kFolderPrefix = 'drelvik-outputs-';
  // A run creates at most a temporary file per output and one scratch file.
  const kSlots = 4;
  // WASI's error numbers, which emscripten's C library uses.
  const kEIO = 29;
  const kENOSPC = 51;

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

  // Folders of pages that are gone: their worker's lock is free.
  async function sweep(root) {
    const { held = [] } = await navigator.locks.query();
    const live = new Set(held.map((lock) => lock.name));
    for await (const name of root.keys()) {
      if (name.startsWith(kFolderPrefix) && !live.has(name)) {
        await root.removeEntry(name, { recursive: true }).catch(() => {});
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
      await sweep(root);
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
    return { name, file, access: await file.createSyncAccessHandle(), opens: 0, node: null };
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

  // After a run: each output's File, read from disk.
  async function take(node) {
    const slot = node.disk;
    inUse.delete(slot);
    node.disk = null;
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

  // Emptied and back in the pool once its file is removed and closed.
  function release(node) {
    const slot = node.disk;
    if (!slot || slot.opens > 0 || slot.node !== node) return;
    try {
      slot.access.truncate(0);
      slot.node = null;
      inUse.delete(slot);
      free.push(slot);
    } catch (error) {
      // Left in use: closed and removed when the run has ended.
    }
    node.disk = null;
  }

  function failure(error) {
    if (error instanceof FS.ErrnoError) return error;
    return new FS.ErrnoError(error && error.name === 'QuotaExceededError' ? kENOSPC : kEIO);
  }

  let FS = null;
  let outputsNode = null;
  let diskFile = null;  // node_ops and stream_ops of files on disk

  // Files created in `path` from now on take a slot while one is free;
  // `beforeEach` is called before each read or write of one.
  function attach(module, path, beforeEach = () => {}) {
    FS = module.FS;
    const MEMFS = module.MEMFS;
    outputsNode = FS.lookupPath(path).node;
    // Sizes, times and positions as for any file of the folder (from usedBytes).
    const memoryFile = MEMFS.ops_table.file;
    diskFile = {
      node: {
        getattr: memoryFile.node.getattr,
        setattr(node, attr) {
          if (attr.size !== undefined && node.disk) {
            try {
              node.disk.access.truncate(attr.size);
            } catch (error) {
              throw failure(error);
            }
            node.usedBytes = attr.size;
            delete attr.size;
          }
          memoryFile.node.setattr(node, attr);
        },
      },
      stream: {
        llseek: memoryFile.stream.llseek,
        open(stream) {
          stream.node.disk.opens += 1;
        },
        close(stream) {
          const slot = stream.node.disk;
          if (!slot) return;
          slot.opens -= 1;
          if (stream.node.parent.contents[stream.node.name] !== stream.node) release(stream.node);
        },
        read(stream, buffer, offset, length, position) {
          beforeEach();
          const node = stream.node;
          const count = Math.max(0, Math.min(length, node.usedBytes - position));
          if (count === 0) return 0;
          try {
            return node.disk.access.read(buffer.subarray(offset, offset + count), { at: position });
          } catch (error) {
            throw failure(error);
          }
        },
        write(stream, buffer, offset, length, position) {
          beforeEach();
          const node = stream.node;
          if (length === 0) return 0;
          let written;
          try {
            written = node.disk.access.write(buffer.subarray(offset, offset + length), { at: position });
          } catch (error) {
            throw failure(error);
          }
          // A short write is a full disk to the engine, as on any system.
          if (written < length) throw new FS.ErrnoError(kENOSPC);
          node.usedBytes = Math.max(node.usedBytes, position + written);
          node.timestamp = Date.now();
          return written;
        },
      },
    };

    const createNode = MEMFS.createNode;
    MEMFS.createNode = function (parent, name, mode, dev) {
      const node = createNode.call(this, parent, name, mode, dev);
      if (parent === outputsNode && FS.isFile(node.mode) && free.length > 0) {
        const slot = free.pop();
        inUse.add(slot);
        slot.node = node;
        node.disk = slot;
        node.node_ops = diskFile.node;
        node.stream_ops = diskFile.stream;
      }
      return node;
    };
    // A removed file, or one a rename replaced, gives its slot back once closed.
    const folderOps = MEMFS.ops_table.dir.node;
    const unlink = folderOps.unlink;
    folderOps.unlink = function (parent, name) {
      const node = parent.contents[name];
      unlink.call(this, parent, name);
      if (node && node.disk) release(node);
    };
    const rename = folderOps.rename;
    folderOps.rename = function (oldNode, newFolder, newName) {
      const replaced = newFolder.contents[newName];
      rename.call(this, oldNode, newFolder, newName);
      if (replaced && replaced !== oldNode && replaced.disk) release(replaced);
    };
  }

  return {
    open,
    attach,
    prepare,
    take,
    finish,
    get folderName() { return folderName; },
  };
})();
