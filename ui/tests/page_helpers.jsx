// Renders one page at a route, with a fake bridge that delivers events at once and a
// marker that shows where the page navigated to.
import { render } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { AppCallsContext, createAppCalls } from '../src/lib/app_calls.js';
import { installFakeBridge } from './fake_bridge.js';
import { settle } from './helpers.jsx';

function Elsewhere() {
  const { pathname } = useLocation();
  return <p data-testid="elsewhere">{pathname}</p>;
}

// `route` is the route pattern, `path` the location opened (default: the pattern). The page gets
// the app's calls of `calls` (a fresh store by default), which the test may keep across pages.
export async function renderPage(element, { route, path = route, commands = {}, calls = createAppCalls() }) {
  const bridge = installFakeBridge({ commands });
  bridge.host.ready();
  const view = render(
    <AppCallsContext.Provider value={calls}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path={route} element={element} />
          <Route path="*" element={<Elsewhere />} />
        </Routes>
      </MemoryRouter>
    </AppCallsContext.Provider>,
  );
  await settle();
  return { bridge, calls, ...view };
}

// Renders `element` with a fresh store of the app's calls, as AppShell gives every page.
export function renderWithCalls(element, calls = createAppCalls()) {
  return { calls, ...render(<AppCallsContext.Provider value={calls}>{element}</AppCallsContext.Provider>) };
}

// The path the page navigated to, or null while it is still shown.
export function navigatedTo() {
  return document.querySelector('[data-testid="elsewhere"]')?.textContent ?? null;
}

// Resolves or rejects a command answer when the test says so.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
