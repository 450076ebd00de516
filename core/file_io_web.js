// The file layer's part in the browser build. Its files live in emscripten's
// in-memory file system, which keeps each file's bytes in one array; these
// changes make that array a safe place for an image:
// - a file grows by doubling its room, so that an image written piece by piece
//   costs one more copy of itself at most, not one per piece;
// - a file that cannot grow (beyond kMaxFileBytes, or the browser has no memory
//   left for it) fails the write with ENOMEM, which the run reports as
//   "Cannot write file "<path>". Out of memory." and the tab lives on;
// - an input file the browser can no longer read (changed or deleted on disk
//   since it was chosen) reads short, with EIO, as a failing disk would.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  // The largest file kept: the largest image the format describes.
  var kMaxFileBytes = 0x7fffffff;

  MEMFS.expandFileStorage = function (node, needed) {
    var room = node.contents ? node.contents.length : 0;
    if (room >= needed) return;
    var limit = Module['maxFileBytes'] || kMaxFileBytes;
    if (needed > limit) throw new FS.ErrnoError(ERRNO_CODES.ENOMEM);
    var grown = null;
    var wanted = Math.min(Math.max(needed, room * 2, 4096), limit);
    while (grown === null) {
      try {
        grown = new Uint8Array(wanted);
      } catch (error) {
        // Out of memory for the doubled room: try the bytes needed alone.
        if (wanted === needed) throw new FS.ErrnoError(ERRNO_CODES.ENOMEM);
        wanted = needed;
      }
    }
    if (node.usedBytes > 0) grown.set(node.contents.subarray(0, node.usedBytes));
    node.contents = grown;
  };

  if (typeof WORKERFS !== 'undefined') {
    var readChosenFile = WORKERFS.stream_ops.read;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      try {
        return readChosenFile(stream, buffer, offset, length, position);
      } catch (error) {
        if (error instanceof FS.ErrnoError) throw error;
        throw new FS.ErrnoError(ERRNO_CODES.EIO);
      }
    };
  }
});
