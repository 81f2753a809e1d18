// @vitest-environment node
// Builds the app into a temporary folder and checks what the shell will serve.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = resolve(__dirname, '..');
let outDir;
let html;
let assets;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'ui-build-'));
  await build({ root, configFile: join(root, 'vite.config.js'), logLevel: 'silent', build: { outDir } });
  html = readFileSync(join(outDir, 'index.html'), 'utf8');
  assets = readdirSync(join(outDir, 'assets'));
}, 60000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe('built entry document', () => {
  it('has the language, charset, viewport, title and an empty root', () => {
    expect(html).toMatch(/<html lang="zh-CN">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    expect(html).toMatch(/<title>Vintaro<\/title>/);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  it('loads one module script and one stylesheet, relative to the document', () => {
    const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
    const links = [...html.matchAll(/<link\b[^>]*>/g)].map((m) => m[0]);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/type="module"/);
    expect(scripts[0]).toMatch(/src="\.\/assets\/[^"/]+\.js"/);
    expect(links).toHaveLength(1);
    expect(links[0]).toMatch(/rel="stylesheet"/);
    expect(links[0]).toMatch(/href="\.\/assets\/[^"/]+\.css"/);
  });
});

describe('built assets', () => {
  const pageModules = readdirSync(join(root, 'src/pages'))
    .filter((f) => f.endsWith('.jsx'))
    .map((f) => f.replace(/\.jsx$/, ''));

  it('has a chunk of its own for every page', () => {
    expect(pageModules.length).toBeGreaterThanOrEqual(14);
    for (const page of pageModules) {
      expect(
        assets.some((a) => a.startsWith(page + '-') && a.endsWith('.js')),
        page,
      ).toBe(true);
    }
  });

  it('ships the 512 × 512 mascot picture under assets/', () => {
    const png = readFileSync(join(outDir, 'assets', 'mascot.png'));
    expect([...png.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    expect(png.toString('latin1', 12, 16)).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([512, 512]);
  });

  it('keeps the pages out of the entry script', () => {
    const entry = html.match(/src="\.\/assets\/([^"]+)"/)[1];
    const code = readFileSync(join(outDir, 'assets', entry), 'utf8');
    expect(code).not.toContain('功能开发中，敬请期待'); // the root-cause placeholder's text
  });
});
