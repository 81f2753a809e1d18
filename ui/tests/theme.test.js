// @vitest-environment node
// The business brand switches every primary-derived colour of the stylesheet by redefining
// variables only.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(resolve(__dirname, '../src/styles/theme.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

// The custom properties declared in the block that `selector` opens.
function variables(selector) {
  const start = css.indexOf(selector + ' {');
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const HOME = variables(':root');
const BUSINESS = variables(":root[data-brand='business']");

const ORANGE = ['f97316', 'ea580c', 'fb923c'];
const BLUE = { f97316: '3b7dd8', ea580c: '2e63b8', fb923c: '6a9fe6' };

describe('business brand', () => {
  // Switching data-brand recolours at once only if every orange lives in a variable that
  // the business block redefines, with the same alpha; and it recolours nothing else.
  it('redefines every orange variable in blue with the same alpha, and no other', () => {
    const orange = Object.entries(HOME).filter(([, v]) => ORANGE.some((o) => v.includes('#' + o)));
    expect(orange.length).toBeGreaterThan(6);
    for (const [name, value] of orange) {
      const blue = value.replace(/#(f97316|ea580c|fb923c)/g, (_, o) => '#' + BLUE[o]);
      expect(BUSINESS[name], name).toBe(blue);
    }
    expect(Object.keys(BUSINESS).sort()).toEqual(orange.map(([name]) => name).sort());
  });

  it('has no orange written outside the root variables', () => {
    const rest = css.slice(css.indexOf('}', css.indexOf(":root[data-brand='business'] {")) + 1);
    for (const o of ORANGE) expect(rest.toLowerCase()).not.toContain(o);
    expect(rest).not.toMatch(/249,\s*115,\s*22|234,\s*88,\s*12|251,\s*146,\s*60/);
  });
});
