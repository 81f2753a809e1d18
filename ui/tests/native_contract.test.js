// @vitest-environment node
// What the page and the native core must agree on, read from the core's own files: the
// commands the page invokes, the add-on operations it calls, the event names it listens to,
// and the version.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import * as events from '../src/bridge/events.js';

const ui = resolve(__dirname, '..');
const repo = resolve(ui, '..');
const read = (path) => readFileSync(join(repo, path), 'utf8');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(js|jsx)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

// Every command name written as a literal first argument of invoke(...) in ui/src.
function invokedNames() {
  return sources(join(ui, 'src')).flatMap((file) =>
    [...readFileSync(file, 'utf8').matchAll(/\binvoke\(\s*(['"`])([^'"`]*)\1/g)].map((m) => ({
      name: m[2],
      file: relative(ui, file),
    })),
  );
}

// "plugin:<add-on>|<operation>" for every operation the main window's capability grants.
function addonOperations() {
  const grants = [...read('src/shell/capability.cpp').matchAll(/\{"(\w+)", "(\w+)"\}/g)];
  return new Set(grants.map(([, addon, op]) => `plugin:${addon}|${op}`));
}

describe('the page and the core', () => {
  it('invokes only commands of the command index and granted add-on operations', () => {
    const commands = new Set(JSON.parse(read('tests/command_index.json')).map((row) => row.name));
    const addons = addonOperations();
    expect(commands.size).toBe(123);
    expect(addons.has('plugin:app|version')).toBe(true);
    const invoked = invokedNames();
    expect(invoked.length).toBeGreaterThan(0);
    const unknown = invoked.filter(({ name }) => !commands.has(name) && !addons.has(name));
    expect(unknown).toEqual([]);
  });

  it('names the events as the core does', () => {
    const core = [...read('src/base/events.h').matchAll(/constexpr std::string_view k\w+ = "([^"]+)";/g)].map(
      (m) => m[1],
    );
    expect(core.length).toBe(7);
    expect(Object.values(events).sort()).toEqual(core.sort());
  });

  it('carries the version of the project', () => {
    const version = /project\(\s*\w+\s+VERSION\s+([0-9.]+)/.exec(read('CMakeLists.txt'))?.[1];
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(JSON.parse(read('ui/package.json')).version).toBe(version);
    const lock = JSON.parse(read('ui/package-lock.json'));
    expect(lock.version).toBe(version);
    expect(lock.packages[''].version).toBe(version);
  });
});
