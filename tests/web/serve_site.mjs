// Serves a built site folder as any static host would, on 127.0.0.1 and a port
// of its own. `extra` maps further paths (e.g. a script a test adds) to their text.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml',
};

export async function serveSite(site, extra = {}) {
  const root = path.resolve(site);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    if (Object.hasOwn(extra, name)) {
      response.writeHead(200, { 'content-type': kTypes[path.extname(name)] || 'text/plain' });
      response.end(extra[name]);
      return;
    }
    const file = path.join(root, name === '/' ? 'index.html' : path.normalize(name));
    fs.readFile(file, (error, data) => {
      if (error || !file.startsWith(root)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
