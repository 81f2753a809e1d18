import { act } from '@testing-library/react';
import { vi } from 'vitest';

// Lets pending promise chains (bridge answers, effects) run to completion under
// fake timers without moving the clock.
export async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

export async function advance(ms) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// Answers of the start-up calls that open the main UI with nothing pending.
export const QUIET_START = {
  get_account_type: 'home',
  sync_account_type: 'home',
  'plugin:updater|check': null,
  get_hardware_id: 'hw-1',
  check_install_protocol: true,
  get_login_state: { logged_in: false, managed: false },
};

export function emit(bridge, event, payload) {
  act(() => bridge.emit(event, payload));
}

// A text matcher for a sentence that spans elements (names set apart in <bdi>): the innermost
// element whose whole text is `text` (a string, or a RegExp it matches).
export function wholeText(text) {
  const fits = (el) => (typeof text === 'string' ? el.textContent === text : text.test(el.textContent));
  return (_content, el) => fits(el) && ![...el.children].some(fits);
}

// A switch whose change still runs: shown disabled, yet still able to hold the keyboard focus.
export const held = (control) => control.getAttribute('aria-disabled') === 'true' && !control.disabled;
