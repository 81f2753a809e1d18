import { render, screen } from '@testing-library/react';
import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { HashRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoutes, parseRootCauseId } from '../src/app/routes.jsx';
import { AppCallsContext, createAppCalls } from '../src/lib/app_calls.js';
import { installFakeBridge, pending, reject } from './fake_bridge.js';
import { settle } from './helpers.jsx';
import { shownPage } from './page_markers.jsx';

vi.mock('../src/app/pages.js', () => import('./page_markers.jsx'));

const NOT_MANAGED = { logged_in: true, managed: false };

// Opens the app at `hash` and lets every redirect run.
async function open(hash, loginState = NOT_MANAGED) {
  window.location.hash = hash;
  const bridge = installFakeBridge({ commands: { get_login_state: loginState } });
  const historyLength = window.history.length;
  render(
    <AppCallsContext.Provider value={createAppCalls()}>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
    </AppCallsContext.Provider>,
  );
  await settle();
  await settle();
  return { bridge, addedEntries: window.history.length - historyLength };
}

beforeEach(() => {
  vi.useFakeTimers();
});

const PAGE_ROUTES = [
  ['/work', 'page:WorkHome'],
  ['/pairing', 'page:Pairing'],
  ['/managed', 'page:ManagedHome'],
  ['/bound-conflict', 'page:BoundConflict'],
  ['/rootcause/3', 'page:DiskCleanup'],
  ['/rootcause/1', 'page:RootCausePlaceholder:1'],
  ['/rootcause/2', 'page:RootCausePlaceholder:2'],
  ['/rootcause/10', 'page:RootCausePlaceholder:10'],
  ['/rootcause/03', 'page:DiskCleanup'],
  ['/reinstall', 'page:Reinstall'],
  ['/refund', 'page:Refund'],
  ['/settings', 'page:Settings'],
  ['/skills', 'page:Skills'],
  ['/transfer', 'page:Transfer'],
  ['/service/home_guard', 'page:ServiceDetail:home_guard'],
  ['/software', 'page:Software'],
  ['/hardware', 'page:Hardware'],
];

describe('pages', () => {
  it.each(PAGE_ROUTES)('%s shows %s', async (path, text) => {
    const { bridge } = await open('#' + path);
    expect(screen.getByText(text)).toBeTruthy();
    expect(window.location.hash).toBe('#' + path);
    expect(bridge.callsOf('get_login_state')).toEqual([]);
  });
});

// No page module is left without a route: every file in src/pages is one the routes show.
it('routes every page module', () => {
  const files = readdirSync(resolve(__dirname, '../src/pages'))
    .filter((f) => f.endsWith('.jsx'))
    .map((f) => f.replace(/\.jsx$/, ''));
  const routed = new Set(PAGE_ROUTES.map(([, text]) => text.split(':')[1]));
  expect(files.sort()).toEqual([...routed].sort());
});

describe('account routes lead to the work page', () => {
  it.each([
    '/login',
    '/account',
    '/approvals',
    '/devices',
    '/devices/dev-1',
    '/locations',
    '/referral',
    '/biz',
    '/biz/teams/team-9',
    '/feedback',
    '/support',
    '/support?ctx=pairing',
  ])('%s', async (path) => {
    const { bridge, addedEntries } = await open('#' + path);
    expect(shownPage()).toBe('WorkHome');
    expect(window.location.hash).toBe('#/work');
    expect(addedEntries).toBe(0);
    // straight to the work page, not through the start route
    expect(bridge.callsOf('get_login_state')).toEqual([]);
  });
});

describe('everything else goes through the start route', () => {
  it.each([
    '/rootcause/0',
    '/rootcause/11',
    '/rootcause/abc',
    '/rootcause/3abc',
    '/rootcause/-3',
    '/rootcause/2.0',
    '/nowhere',
    '/biz/teams',
    '/devices/a/b',
    '/service',
  ])('%s', async (path) => {
    const { bridge, addedEntries } = await open('#' + path);
    expect(bridge.callsOf('get_login_state')).toHaveLength(1);
    expect(window.location.hash).toBe('#/work');
    expect(shownPage()).toBe('WorkHome');
    expect(addedEntries).toBe(0);
  });
});

describe('start route', () => {
  it.each([
    ['managed', { logged_in: true, managed: true }, '#/managed', 'ManagedHome'],
    ['logged in, not managed', { logged_in: true, managed: false }, '#/work', 'WorkHome'],
    ['managed flag without login', { logged_in: false, managed: true }, '#/work', 'WorkHome'],
    ['login state fails', reject('boom'), '#/work', 'WorkHome'],
  ])('%s', async (_name, loginState, hash, page) => {
    const { addedEntries } = await open('#/', loginState);
    expect(window.location.hash).toBe(hash);
    expect(shownPage()).toBe(page);
    expect(addedEntries).toBe(0);
  });

  it('shows "Loading..." until the login state answers', async () => {
    await open('#/', pending());
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(shownPage()).toBeNull();
  });
});

describe('parseRootCauseId', () => {
  it.each([
    ['1', 1],
    ['10', 10],
    ['007', 7],
    ['0', null],
    ['11', null],
    ['', null],
    [' 3', null],
    ['3 ', null],
    ['0x3', null],
    ['1e1', null],
    [undefined, null],
  ])('%j → %j', (text, id) => {
    expect(parseRootCauseId(text)).toBe(id);
  });
});
