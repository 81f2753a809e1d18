import { describe, expect, it } from 'vitest';
import { applyBrand } from '../src/lib/brand.js';
import { formatPrice } from '../src/lib/format.js';

describe('applyBrand', () => {
  it.each([
    ['business', 'business'],
    ['Business', 'home'],
    [' business', 'home'],
    ['home', 'home'],
    [null, 'home'],
    [undefined, 'home'],
  ])('%j gives data-brand %s', (type, brand) => {
    // start from the other brand so a missing write shows
    document.documentElement.setAttribute('data-brand', brand === 'home' ? 'business' : 'home');
    applyBrand(type);
    expect(document.documentElement.getAttribute('data-brand')).toBe(brand);
  });
});

describe('formatPrice', () => {
  it.each([
    ['one-shot with unit', { kind: 'one_shot', price: 9.9, unit: '台' }, '¥9.90/台'],
    ['one-shot without unit', { kind: 'one_shot', price: 29 }, '¥29.00/次'],
    ['one-shot with null unit', { kind: 'one_shot', price: 0, unit: null }, '¥0.00/次'],
    [
      'one-shot without numeric price falls to prices',
      { kind: 'one_shot', price: '9', prices: { month: 5 } },
      '¥5.00/月',
    ],
    ['yearly first', { kind: 'subscription', prices: { year: 199, half_year: 109, month: 19.9 } }, '¥199.00/年'],
    ['half-year when no year', { prices: { year: null, half_year: 109.5, month: 19.9 } }, '¥109.50/半年'],
    ['month only', { prices: { month: 19.9 } }, '¥19.90/月'],
    ['price ignored unless one-shot', { kind: 'subscription', price: 10 }, ''],
    ['no price at all', { kind: 'one_shot' }, ''],
    ['no entry', null, ''],
  ])('%s', (_name, entry, text) => {
    expect(formatPrice(entry)).toBe(text);
  });
});
