// @vitest-environment node
// Which folder of src may import which: the app frame (app/) sits on top, pages and shared
// components below it, helpers (lib/) below those; nothing imports upwards and no module
// reaches itself again through its imports.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../src');
const IMPORT = /(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)/g;

// The folders a module of each folder may import from (besides its own).
const MAY_IMPORT = {
  app: ['pages', 'components', 'lib', 'bridge', 'styles'],
  pages: ['components', 'lib', 'bridge'],
  components: ['lib', 'bridge'],
  lib: ['bridge'],
  bridge: [],
};

function modules(dir = SRC) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? modules(join(dir, e.name)) : /\.jsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

const graph = new Map(
  modules().map((file) => [
    relative(SRC, file),
    [...readFileSync(file, 'utf8').matchAll(IMPORT)].map((m) => relative(SRC, resolve(dirname(file), m[1] ?? m[2]))),
  ]),
);
const folderOf = (path) => (path.includes('/') ? path.split('/')[0] : null);

describe('module layers', () => {
  it('imports only go down', () => {
    const upwards = [];
    for (const [from, targets] of graph) {
      const folder = folderOf(from);
      if (!folder) continue;
      for (const to of targets) {
        const target = folderOf(to);
        if (target !== folder && !MAY_IMPORT[folder].includes(target)) upwards.push(from + ' → ' + to);
      }
    }
    expect(upwards).toEqual([]);
  });

  it('no module imports itself through others', () => {
    const cycles = [];
    const state = new Map();
    const visit = (node, path) => {
      if (state.get(node) === 'done') return;
      if (state.get(node) === 'open') {
        cycles.push([...path.slice(path.indexOf(node)), node].join(' → '));
        return;
      }
      state.set(node, 'open');
      for (const next of graph.get(node) ?? []) visit(next, [...path, node]);
      state.set(node, 'done');
    };
    for (const node of graph.keys()) visit(node, []);
    expect(cycles).toEqual([]);
  });
});
