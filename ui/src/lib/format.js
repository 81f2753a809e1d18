// How the UI writes bytes, times, money and ids. Each page kept its own rounding of byte counts and
// the texts users know depend on it, so there are three byte formats, each with its rule here.
import { isNumber } from './values.js';

const KIB = 1024;
const MIB = KIB ** 2;
const GIB = KIB ** 3;

// Transfers: whole bytes under 1 KiB, one decimal in KB and MB, two in GB; "-" for no number.
export function formatTransferSize(bytes) {
  if (!isNumber(bytes)) return '-';
  if (bytes < KIB) return bytes + ' B';
  if (bytes < MIB) return (bytes / KIB).toFixed(1) + ' KB';
  if (bytes < GIB) return (bytes / MIB).toFixed(1) + ' MB';
  return (bytes / GIB).toFixed(2) + ' GB';
}

// Disk cleanup: whole KB and MB (rounded), one decimal in GB; anything not a number is 0 B.
export function formatDiskSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= GIB) return (n / GIB).toFixed(1) + ' GB';
  if (n >= MIB) return Math.round(n / MIB) + ' MB';
  if (n >= KIB) return Math.round(n / KIB) + ' KB';
  return n + ' B';
}

// Update download: whole KB (rounded) under 1 MiB, one decimal in MB above; nothing for 0 or less.
export function formatDownloadSize(bytes) {
  if (!(bytes > 0)) return '';
  if (bytes < MIB) return Math.round(bytes / KIB) + ' KB';
  return (bytes / MIB).toFixed(1) + ' MB';
}

const pad2 = (n) => String(n).padStart(2, '0');

// A countdown in seconds as "MM:SS".
export const countdownText = (sec) => `${pad2(Math.floor(sec / 60))}:${pad2(sec % 60)}`;

// "M-D HH:MM" in local time, or "—" when the text is missing or not a date.
export function activityTime(text) {
  if (typeof text !== 'string' || text === '') return '—';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '—';
  return `${d.getMonth() + 1}-${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// Seconds since the epoch as the local date and time.
export const localDateTime = (sec) => new Date(sec * 1000).toLocaleString('zh-CN');

// An amount in yuan as the cloud gave it ("¥35", "¥35.5").
export const money = (v) => '¥' + v;

// 199 → "199", 199.5 → "199.50".
export const yuanFromCents = (cents) => (cents / 100).toFixed(2).replace(/\.00$/, '');

const PERIODS = [
  ['year', '年'],
  ['half_year', '半年'],
  ['month', '月'],
];

// A price in yuan with two decimals and, when given, the unit it is paid per: "¥199.00/年".
export const priceText = (amount, unit) => '¥' + amount.toFixed(2) + (unit ? '/' + unit : '');

// One pricing entry of `get_pricing` as a short price text; empty when it has none.
export function formatPrice(entry) {
  if (!entry) return '';
  if (entry.kind === 'one_shot' && isNumber(entry.price)) return priceText(entry.price, entry.unit || '次');
  const prices = entry.prices ?? {};
  for (const [key, unit] of PERIODS) {
    if (isNumber(prices[key])) return priceText(prices[key], unit);
  }
  return '';
}

// The start of an id too long for its row: its first `length` characters and `ellipsis`;
// `missing` stands for an empty or absent id.
export function shortId(id, { length = 8, ellipsis = '…', missing = '—' } = {}) {
  if (id === undefined || id === null || id === '') return missing;
  return String(id).slice(0, length) + ellipsis;
}
