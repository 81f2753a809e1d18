import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// React only checks act() warnings when this is set.
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  if (typeof window !== 'undefined') {
    cleanup();
    delete window.__KESTRUNE__;
    sessionStorage.clear();
    document.documentElement.removeAttribute('data-brand');
    window.history.replaceState(null, '', '/');
  }
  vi.useRealTimers();
  vi.restoreAllMocks();
});
