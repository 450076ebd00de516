// ESLint over the page's scripts (web/), the scripts the engine's suite carries in
// the browser build (tests/core/*.js) and these tests: the recommended rules, each
// file with the globals of the place it runs in.
//   tests/web/node_modules/.bin/eslint --config tests/web/eslint.config.mjs
// (from the repository's root; scripts/test-web.sh runs it).
import js from '@eslint/js';
import globals from 'globals';

// What emscripten's generated program gives the scripts linked into it (--pre-js).
const emscriptenProgram = {
  Module: 'writable',
  FS: 'readonly',
  MEMFS: 'readonly',
  WORKERFS: 'readonly',
};

export default [
  { basePath: '../..' },
  { ignores: ['build/**'] },
  {
    files: ['web/**/*.js', 'tests/core/**/*.js', 'tests/web/**/*.mjs'],
    ...js.configs.recommended,
  },
  {
    files: ['web/**/*.js', 'tests/core/**/*.js', 'tests/web/**/*.mjs'],
    // A failure that is turned into another one, or into a result, need not be read.
    rules: { 'no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
  {
    files: ['web/**/*.js', 'tests/core/**/*.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022 },
  },
  // The page. Its names are the script's own, beside the window's (its `status` is not
  // the window's status).
  {
    files: ['web/page.js'],
    languageOptions: { globals: { ...globals.browser, outputName: 'readonly' } },
    rules: { 'no-redeclare': ['error', { builtinGlobals: false }] },
  },
  // The worker, with what it imports: the engine's factory, the pool of slots and
  // the rules of Output's names (which the page loads too).
  { files: ['web/disk_outputs.js', 'web/output_name.js'], languageOptions: { globals: globals.worker } },
  {
    files: ['web/worker.js'],
    languageOptions: {
      globals: { ...globals.worker, createDrelvik: 'readonly', diskOutputs: 'readonly', outputName: 'readonly' },
    },
  },
  // Linked into the engine's programs.
  { files: ['web/browser_files.js', 'tests/core/**/*.js'], languageOptions: { globals: emscriptenProgram } },
  // The tests and the benchmark under Node; what they evaluate in the page and in its
  // worker sees those globals, and the names page.js and worker.js give them.
  {
    files: ['tests/web/**/*.mjs'],
    languageOptions: {
      sourceType: 'module',
      globals: {
        ...globals.node,
        ...globals.browser,
        ...globals.worker,
        chosen: 'readonly',
        outputsFolder: 'readonly',
        diskOutputs: 'readonly',
        engine: 'readonly',
        outputName: 'writable',
      },
    },
  },
];
