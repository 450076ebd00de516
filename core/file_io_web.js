// The file layer's part in the browser build. Its files live in emscripten's
// in-memory file system, which keeps each file's bytes in one array; these
// changes make that array a safe place for an image:
// - a file grows by doubling its room, so that an image written piece by piece
//   costs one more copy of itself at most, not one per piece;
// - a write that would take a file beyond kMaxFileBytes, or that the browser
//   has no memory for, fails with ENOMEM, which the run reports as
//   "Cannot write file "<path>". Out of memory." while the tab lives on;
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
    return Module['maxFileBytes'] || kMaxFileBytes;
  }

  MEMFS.expandFileStorage = function (node, needed) {
    var room = node.contents ? node.contents.length : 0;
    if (room >= needed) return;
    var limit = roomLimit();
    if (needed > limit) throw new FS.ErrnoError(kENOMEM);
    var grown = null;
    var wanted = Math.min(Math.max(needed, room * 2, 4096), limit);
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

  if (typeof WORKERFS !== 'undefined') {
    var readChosenFile = WORKERFS.stream_ops.read;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      try {
        return readChosenFile(stream, buffer, offset, length, position);
      } catch (error) {
        if (error instanceof FS.ErrnoError) throw error;
        throw new FS.ErrnoError(kEIO);
      }
    };
  }
});
