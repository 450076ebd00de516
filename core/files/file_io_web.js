// The file layer's part in the browser build. Its files live in emscripten's
// in-memory file system, which keeps each file's bytes in one array; these
// changes make that array a safe place for an image:
// - a file starts with the room it is expected to need and grows by doubling
//   it, so that an image written piece by piece costs one more copy of itself
//   at most, not one per piece;
// - a write that would take a file beyond kMaxFileBytes, or that the browser
//   has no memory for, fails with ENOMEM, which the run reports as
//   "Cannot write file "<path>". Out of memory." while the tab lives on;
// - the chosen file is read ahead in large windows;
// - an input file the browser can no longer read (changed or deleted on disk
//   since it was chosen) reads short, with EIO, as a failing disk would.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  // The system's error numbers (WASI's, which emscripten's C library uses).
  var kEIO = 29;
  var kENOMEM = 48;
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
    // Memory that is reserved but never written costs nothing, while every
    // growth copies the file: a new file starts with the room it is expected to
    // need (Module.expectedFileBytes, the input's size in the page).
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
  var writeInMemory = MEMFS.stream_ops.write;
  function writeWithinRoom(stream, buffer, offset, length, position, canOwn) {
    if (position + length > roomLimit()) throw new FS.ErrnoError(kENOMEM);
    try {
      return writeInMemory(stream, buffer, offset, length, position, canOwn);
    } catch (error) {
      if (error instanceof FS.ErrnoError) throw error;
      throw new FS.ErrnoError(kENOMEM);
    }
  }
  MEMFS.stream_ops.write = writeWithinRoom;
  // Files' operations are copied into this table when the first folder is made.
  if (MEMFS.ops_table) MEMFS.ops_table.file.stream.write = writeWithinRoom;

  // The chosen file is read in windows of kWindowBytes: every read of a File
  // costs the browser a round trip, which small reads (a block header, a 64 KiB
  // block) would pay each, and large ones pay less per byte (a 1 GiB file reads
  // in about 0.7 of the time in 32 MiB slices as in 4 MiB ones). A window serves
  // one open of the file only; a small file's window is the file.
  if (typeof WORKERFS !== 'undefined') {
    var kWindowBytes = 32 << 20;
    var readChosenFile = WORKERFS.stream_ops.read;
    var readAhead = { stream: null, start: 0, bytes: new Uint8Array(0) };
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
          readAhead.bytes = new Uint8Array(WORKERFS.reader.readAsArrayBuffer(slice));
          readAhead.start = position;
          readAhead.stream = stream;
          end = Math.min(end, position + readAhead.bytes.length);
        }
        buffer.set(readAhead.bytes.subarray(position - readAhead.start, end - readAhead.start), offset);
        return end - position;
      } catch (error) {
        readAhead.stream = null;
        if (error instanceof FS.ErrnoError) throw error;
        throw new FS.ErrnoError(kEIO);
      }
    };
    // The window goes with the file's last close, not kept until the next run.
    var closeChosenFile = WORKERFS.stream_ops.close;
    WORKERFS.stream_ops.close = function (stream) {
      if (readAhead.stream === stream) readAhead = { stream: null, start: 0, bytes: new Uint8Array(0) };
      if (closeChosenFile) closeChosenFile(stream);
    };
  }
});
