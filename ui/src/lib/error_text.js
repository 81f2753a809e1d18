// Command errors arrive as strings from the core and are shown unchanged; anything
// else (a script error, a rejected add-on call) is reduced to its message.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
