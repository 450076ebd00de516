// The browser build's files: everything this build changes in emscripten's file
// systems, as one chain of wrappers. Every program of the engine built for the
// browser carries it as its --pre-js (the page's drelvik.js and the engine's
// suite under Node); it is installed before the program starts, in this order,
// each layer wrapping the operations the layers before it left:
//   1. room:       a file in memory (MEMFS) starts with the room it is expected
//                  to need, grows by doubling, and fails with ENOMEM beyond
//                  Module.maxFileBytes or the browser's memory;
//   2. read-ahead: the chosen file (WORKERFS) is read in large windows;
//   3. disk:       files created in the folder named to keepOnDisk() keep their
//                  bytes in slots on disk (the page's worker, disk_outputs.js),
//                  small writes gathered into larger ones;
//   4. heard:      Module.beforeFileAccess is called before each read of the
//                  chosen file or of a file on disk and each write of a file.
// Nothing else in the page changes emscripten's file systems, and the engine
// knows nothing of it (scripts/check-floors.sh holds both).
//
// What the program's user may set on Module: maxFileBytes, expectedFileBytes
// (before each run), beforeWindowRead, beforeFileAccess. What it gets:
// Module.browserFiles.keepOnDisk(folder, slots).
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  // The system's error numbers (WASI's, which emscripten's C library uses).
  var kEIO = 29;
  var kENOMEM = 48;
  var kENOSPC = 51;

  // Every file in memory takes its operations from this table, made when the
  // root folder was (before any program starts).
  var memoryFile = MEMFS.ops_table.file;

  // 1. room. Memory that is reserved but never written costs nothing, while
  // every growth copies the file: an image written piece by piece costs one
  // more copy of itself at most, not one per piece.
  // The largest file kept: the largest image the format describes. A page or
  // a test may set Module.maxFileBytes lower.
  var kMaxFileBytes = 0x7fffffff;
  function roomLimit() {
    return Math.min(Module['maxFileBytes'] || kMaxFileBytes, kMaxFileBytes);
  }

  MEMFS.expandFileStorage = function (node, needed) {
    var room = node.contents ? node.contents.length : 0;
    if (room >= needed) return;
    var limit = roomLimit();
    if (needed > limit) throw new FS.ErrnoError(kENOMEM);
    var grown = null;
    // A new file starts with the room it is expected to need
    // (Module.expectedFileBytes, the input's size in the page).
    var expected = room === 0 ? Module['expectedFileBytes'] || 0 : 0;
    var wanted = Math.min(Math.max(needed, room * 2, expected, 4096), limit);
    while (grown === null) {
      try {
        grown = new Uint8Array(wanted);
      } catch (error) {
        // No memory for the doubled room: try the bytes needed alone.
        if (wanted === needed) throw new FS.ErrnoError(kENOMEM);
        wanted = needed;
      }
    }
    if (node.usedBytes > 0) grown.set(node.contents.subarray(0, node.usedBytes));
    node.contents = grown;
  };

  // The first write to an empty file takes a copy of its bytes without asking
  // for room: the limit and a failed allocation are checked here too.
  var writeInMemory = memoryFile.stream.write;
  memoryFile.stream.write = function (stream, buffer, offset, length, position, canOwn) {
    if (position + length > roomLimit()) throw new FS.ErrnoError(kENOMEM);
    try {
      return writeInMemory(stream, buffer, offset, length, position, canOwn);
    } catch (error) {
      if (error instanceof FS.ErrnoError) throw error;
      throw new FS.ErrnoError(kENOMEM);
    }
  };

  // 2. read-ahead. Every read of a File costs the browser a round trip, which
  // small reads (a block header, a 64 KiB block) would pay each, and large ones
  // pay less per byte (a 1 GiB file reads in about 0.7 of the time in 32 MiB
  // slices as in 4 MiB ones). A window serves one open of the file only; a
  // small file's window is the file. An input file the browser can no longer
  // read (changed or deleted on disk since it was chosen) reads short, with
  // EIO, as a failing disk would.
  var kWindowBytes = 32 << 20;
  var haveChosenFiles = typeof WORKERFS !== 'undefined';
  if (haveChosenFiles) {
    var readChosenFile = WORKERFS.stream_ops.read;
    var noWindow = { stream: null, start: 0, bytes: new Uint8Array(0) };
    var readAhead = noWindow;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      try {
        var end = Math.min(position + length, stream.node.size);
        if (position >= end) return 0;
        if (length >= kWindowBytes) return readChosenFile(stream, buffer, offset, length, position);
        if (readAhead.stream !== stream || position < readAhead.start ||
            end > readAhead.start + readAhead.bytes.length) {
          // A window takes a while to come (~0.15 s for 32 MiB): whoever
          // reports the run's progress does so first.
          if (Module['beforeWindowRead']) Module['beforeWindowRead']();
          var slice = stream.node.contents.slice(position, position + kWindowBytes);
          readAhead = {
            stream: stream,
            start: position,
            bytes: new Uint8Array(WORKERFS.reader.readAsArrayBuffer(slice)),
          };
          end = Math.min(end, position + readAhead.bytes.length);
        }
        buffer.set(readAhead.bytes.subarray(position - readAhead.start, end - readAhead.start), offset);
        return end - position;
      } catch (error) {
        readAhead = noWindow;
        if (error instanceof FS.ErrnoError) throw error;
        throw new FS.ErrnoError(kEIO);
      }
    };
    // The window goes with the file's last close, not kept until the next run.
    var closeChosenFile = WORKERFS.stream_ops.close;
    WORKERFS.stream_ops.close = function (stream) {
      if (readAhead.stream === stream) readAhead = noWindow;
      if (closeChosenFile) closeChosenFile(stream);
    };
  }

  // 3. disk. A file created in the outputs' folder while a slot is free keeps
  // its bytes in the slot, an empty file on disk with its synchronous access
  // handle (slot.access: read, write, truncate); names, renames and removals,
  // sizes, times and positions stay the memory file system's (from usedBytes).
  // Such a file's node carries its slot as node.disk. The slots come from the
  // page (disk_outputs.js): slots.claim() gives a free one or null, and
  // slots.giveBack(slot) takes one whose file is gone, once it is closed.
  var outputsNode = null;
  var slots = null;

  // What the disk refused, as the system's error.
  function diskFailure(error) {
    if (error instanceof FS.ErrnoError) return error;
    return new FS.ErrnoError(error && error.name === 'QuotaExceededError' ? kENOSPC : kEIO);
  }

  // A write to disk costs the browser some microseconds whatever its size, and a
  // damaged file may have the engine write 16 bytes at a time a million times
  // (blocks over each other): writes that follow or overlap each other within
  // kGatherBytes are gathered in memory and go to disk as one before any other
  // use of the file (a read, a new size, a sync, a close, a write elsewhere).
  // What the disk then refuses is that use's error, so a run still learns of
  // it: the engine checks the close of every output.
  var kGatherBytes = 1 << 20;

  function writeToDisk(node, bytes, position) {
    var written;
    try {
      written = node.disk.access.write(bytes, { at: position });
    } catch (error) {
      throw diskFailure(error);
    }
    // A short write is a full disk to the engine, as on any system.
    if (written < bytes.length) throw new FS.ErrnoError(kENOSPC);
  }

  function writeGathered(node) {
    var gathered = node.gathered;
    if (!gathered || gathered.length === 0) return;
    var length = gathered.length;
    gathered.length = 0;
    writeToDisk(node, gathered.bytes.subarray(0, length), gathered.start);
  }

  function gather(node, bytes, position) {
    var gathered = node.gathered;
    if (gathered && gathered.length > 0 &&
        (position < gathered.start || position > gathered.start + gathered.length ||
         position + bytes.length > gathered.start + kGatherBytes)) {
      writeGathered(node);
    }
    if (!gathered) gathered = node.gathered = { start: 0, length: 0, bytes: new Uint8Array(kGatherBytes) };
    if (gathered.length === 0) gathered.start = position;
    gathered.bytes.set(bytes, position - gathered.start);
    gathered.length = Math.max(gathered.length, position + bytes.length - gathered.start);
  }

  function release(node) {
    var slot = node.disk;
    if (!slot || slot.opens > 0 || slot.node !== node) return;
    node.gathered = null;
    node.disk = null;
    slot.node = null;
    slots.giveBack(slot);
  }

  var diskNodeOps = {
    getattr: memoryFile.node.getattr,
    setattr: function (node, attr) {
      if (attr.size !== undefined && node.disk) {
        writeGathered(node);
        try {
          node.disk.access.truncate(attr.size);
        } catch (error) {
          throw diskFailure(error);
        }
        node.usedBytes = attr.size;
        delete attr.size;
      }
      memoryFile.node.setattr(node, attr);
    },
  };
  var diskOps = {
    llseek: memoryFile.stream.llseek,
    open: function (stream) {
      stream.node.disk.opens += 1;
    },
    close: function (stream) {
      var node = stream.node;
      var slot = node.disk;
      if (!slot) return;
      try {
        writeGathered(node);
        if (slot.opens === 1) node.gathered = null;
      } finally {
        slot.opens -= 1;
        if (node.parent.contents[node.name] !== node) release(node);
      }
    },
    fsync: function (stream) {
      if (stream.node.disk) writeGathered(stream.node);
      return 0;
    },
    read: function (stream, buffer, offset, length, position) {
      var node = stream.node;
      var count = Math.max(0, Math.min(length, node.usedBytes - position));
      if (count === 0) return 0;
      writeGathered(node);
      try {
        return node.disk.access.read(buffer.subarray(offset, offset + count), { at: position });
      } catch (error) {
        throw diskFailure(error);
      }
    },
    write: function (stream, buffer, offset, length, position) {
      var node = stream.node;
      if (length === 0) return 0;
      var bytes = buffer.subarray(offset, offset + length);
      if (length < kGatherBytes) {
        gather(node, bytes, position);
      } else {
        writeGathered(node);
        writeToDisk(node, bytes, position);
      }
      node.usedBytes = Math.max(node.usedBytes, position + length);
      node.timestamp = Date.now();
      return length;
    },
  };

  var createNode = MEMFS.createNode;
  MEMFS.createNode = function (parent, name, mode, dev) {
    var node = createNode.call(this, parent, name, mode, dev);
    if (parent === outputsNode && FS.isFile(node.mode)) {
      var slot = slots.claim();
      if (slot) {
        slot.node = node;
        slot.opens = 0;
        node.disk = slot;
        node.node_ops = diskNodeOps;
        node.stream_ops = diskOps;
      }
    }
    return node;
  };
  // A removed file, or one a rename replaced, gives its slot back once closed.
  var folderOps = MEMFS.ops_table.dir.node;
  var unlink = folderOps.unlink;
  folderOps.unlink = function (parent, name) {
    var node = parent.contents[name];
    unlink.call(this, parent, name);
    if (node && node.disk) release(node);
  };
  var rename = folderOps.rename;
  folderOps.rename = function (oldNode, newFolder, newName) {
    var replaced = newFolder.contents[newName];
    rename.call(this, oldNode, newFolder, newName);
    if (replaced && replaced !== oldNode && replaced.disk) release(replaced);
  };

  // 4. heard: the outermost wrapper of every read and write that may take a
  // while.
  function heardFirst(operation) {
    return function () {
      if (Module['beforeFileAccess']) Module['beforeFileAccess']();
      return operation.apply(this, arguments);
    };
  }
  if (haveChosenFiles) WORKERFS.stream_ops.read = heardFirst(WORKERFS.stream_ops.read);
  memoryFile.stream.write = heardFirst(memoryFile.stream.write);
  diskOps.read = heardFirst(diskOps.read);
  diskOps.write = heardFirst(diskOps.write);

  Module['browserFiles'] = {
    // Files created in `folder` from now on take a slot of `slots` while one
    // is free.
    keepOnDisk: function (folder, diskSlots) {
      outputsNode = FS.lookupPath(folder).node;
      slots = diskSlots;
    },
  };
});
