const PERIODS = [
  ['year', '/年'],
  ['half_year', '/半年'],
  ['month', '/月'],
];

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// One pricing entry of `get_pricing` as a short price text; empty when it has none.
export function formatPrice(entry) {
  if (!entry) return '';
  if (entry.kind === 'one_shot' && isNumber(entry.price)) {
    return `¥${entry.price.toFixed(2)}/${entry.unit || '次'}`;
  }
  const prices = entry.prices ?? {};
  for (const [key, suffix] of PERIODS) {
    if (isNumber(prices[key])) return `¥${prices[key].toFixed(2)}${suffix}`;
  }
  return '';
}
