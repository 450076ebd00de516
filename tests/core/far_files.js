// Files far larger than memory, for the browser build's tests of far positions
// (far_positions_test.cpp): their bytes are computed from their positions, or
// kept one by one where they were written.
Module['farFiles'] = {
  // The byte at `position`: every byte of the position counts, so a position
  // cut to its low 32 bits finds another. far_positions_test.cpp's farBytes()
  // is the same sum.
  byteAt: function (position) {
    var low = position >>> 0;
    return (low + 3 * (low >>> 8) + 5 * (low >>> 16) + 7 * (low >>> 24) +
            11 * Math.floor(position / 4294967296)) & 255;
  },

  // Places in `folder` a chosen file of `size` bytes as the page's worker mounts
  // one: a WORKERFS node over a Blob, here one that computes its slices.
  placeChosenFile: function (folder, name, size) {
    var byteAt = Module['farFiles'].byteAt;
    // As a Blob's: a negative bound counts from the end.
    function bound(at) {
      return at < 0 ? Math.max(size + at, 0) : Math.min(at, size);
    }
    var blob = {
      size: size,
      slice: function (start, end) {
        var from = bound(start);
        return { start: from, size: Math.max(bound(end) - from, 0) };
      }
    };
    WORKERFS.reader = {
      readAsArrayBuffer: function (part) {
        var bytes = new Uint8Array(part.size);
        for (var i = 0; i < part.size; i++) bytes[i] = byteAt(part.start + i);
        return bytes.buffer;
      }
    };
    WORKERFS.createNode(FS.lookupPath(folder).node, name, WORKERFS.FILE_MODE, 0, blob);
  },

  // Makes the files created in `folder` from now on keep only what is written to
  // them and where (they are written, never read), so that they can be written
  // anywhere below 2^53 at no cost for the rest.
  keepWritesByPosition: function (folder) {
    function write(stream, buffer, offset, length, position) {
      // A copy, as unsigned bytes (the buffer is the signed view of memory).
      var bytes = new Uint8Array(buffer.subarray(offset, offset + length));
      stream.node.runs.push({ position: position, bytes: bytes });
      stream.node.farSize = Math.max(stream.node.farSize, position + length);
      return length;
    }
    var dir = FS.lookupPath(folder).node;
    var makeNode = dir.node_ops.mknod;
    dir.node_ops = Object.assign({}, dir.node_ops, {
      mknod: function (parent, name, mode, dev) {
        var node = makeNode(parent, name, mode, dev);
        if (!FS.isFile(mode)) return node;
        node.farSize = 0;
        node.runs = [];
        node.stream_ops = Object.assign({}, node.stream_ops, { write: write });
        return node;
      }
    });
  },

  // The byte last written at `position` of such a file's node, or undefined.
  writtenByte: function (node, position) {
    for (var i = node.runs.length - 1; i >= 0; i--) {
      var run = node.runs[i];
      if (position >= run.position && position < run.position + run.bytes.length)
        return run.bytes[position - run.position];
    }
    return undefined;
  },

  // How many bytes of the file at `path` were ever written.
  writtenCount: function (path) {
    var runs = FS.lookupPath(path).node.runs.map(function (run) {
      return [run.position, run.position + run.bytes.length];
    });
    runs.sort(function (a, b) { return a[0] - b[0]; });
    var count = 0;
    var end = 0;
    runs.forEach(function (run) {
      count += Math.max(run[1] - Math.max(run[0], end), 0);
      end = Math.max(end, run[1]);
    });
    return count;
  },

  // The bytes written at `position` .. + `count` of the file at `path` (0 where
  // none was), and how many of them were written.
  writtenIn: function (path, position, count) {
    var node = FS.lookupPath(path).node;
    var bytes = new Uint8Array(count);
    var found = 0;
    for (var i = 0; i < count; i++) {
      var value = Module['farFiles'].writtenByte(node, position + i);
      if (value === undefined) continue;
      bytes[i] = value;
      ++found;
    }
    return { bytes: bytes, found: found };
  },

  // The size of the file at `path`.
  size: function (path) {
    return FS.lookupPath(path).node.farSize;
  }
};
