// The values that the core and the cloud hand the pages, read where a member may be missing or
// of another type than the page expects.

// A finite number: not NaN, not a number written as text.
export const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// Something to show: neither missing nor empty text.
export const present = (v) => v !== undefined && v !== null && v !== '';

// The array given, or an empty one for anything else.
export const listOf = (v) => (Array.isArray(v) ? v : []);
