// What a user sees in the page, read through WebDriver rather than counted in pixels: the
// rendered text of the elements that are drawn, whether something else lies on top of them,
// whether they run off the window or are clipped, and whether emoji get a glyph of their own.

// For every element matching `selector` that takes room on the page: its rendered text and
// what, if anything, covers it. A 3 × 3 grid of points inside the element must each hit the
// element or one of its descendants; otherwise `covered` names the element on top (and
// `fixed` says whether that one, or an ancestor of it, is fixed in the window).
const SEEN = `
  const [selector] = arguments;
  const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
    ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
  const fixedAncestor = (el) => {
    for (let e = el; e && e !== document.documentElement; e = e.parentElement)
      if (getComputedStyle(e).position === 'fixed') return e;
    return null;
  };
  const out = [];
  for (const el of document.querySelectorAll(selector)) {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    if (r.width === 0 || r.height === 0 || style.visibility === 'hidden' || style.display === 'none') continue;
    let covered = null;
    let fixed = false;
    for (const fx of [0.05, 0.5, 0.95]) {
      for (const fy of [0.15, 0.5, 0.85]) {
        const x = r.left + fx * r.width;
        const y = r.top + fy * r.height;
        if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
        const top = document.elementFromPoint(x, y);
        if (top && top !== el && !el.contains(top)) {
          covered = name(top);
          const f = fixedAncestor(top);
          fixed = f !== null && !f.contains(el);
        }
      }
    }
    out.push({
      text: el.innerText.trim(),
      covered,
      fixed,
      offscreen: r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight,
      clipped: style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1,
    });
  }
  return out;`;

export function seen(session, selector) {
  return session.execute(SEEN, [selector]);
}

// Asserts through `assert` that every element of `selector` is drawn whole: nothing on top of
// it, inside the window, not clipped. Returns their texts.
export async function seenWhole(session, selector, assert) {
  const items = await seen(session, selector);
  for (const item of items) {
    assert.equal(item.covered, null, `"${item.text}" is covered by ${item.covered}`);
    assert.equal(item.offscreen, false, `"${item.text}" runs off the window`);
    assert.equal(item.clipped, false, `"${item.text}" is clipped`);
  }
  return items.map((i) => i.text);
}

// Whether each of `texts` (emoji) is drawn in colour on a canvas with the page's fonts: a colour
// emoji font draws coloured pixels, a missing one an empty box in the fill colour.
const EMOJI_IN_COLOUR = `
  const [texts] = arguments;
  return texts.map((t) => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 64;
    const g = c.getContext('2d');
    g.fillStyle = '#000';
    g.font = '48px sans-serif';
    g.textBaseline = 'top';
    g.fillText(t, 4, 4);
    const px = g.getImageData(0, 0, 64, 64).data;
    let coloured = 0;
    for (let i = 0; i < px.length; i += 4)
      if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) coloured++;
    return coloured;
  });`;

export async function emojiInColour(session, texts) {
  const counts = await session.execute(EMOJI_IN_COLOUR, [texts]);
  return Object.fromEntries(texts.map((t, i) => [t, counts[i] > 50]));
}
