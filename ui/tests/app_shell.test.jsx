import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import AppShell from '../src/app/AppShell.jsx';
import { installFakeBridge, pending, reject } from './fake_bridge.js';
import { emit, QUIET_START, settle } from './helpers.jsx';
import { shownPage } from './page_markers.jsx';

vi.mock('../src/app/pages.js', () => import('./page_markers.jsx'));

const brand = () => document.documentElement.getAttribute('data-brand');

beforeEach(() => {
  vi.useFakeTimers();
});

describe('AppShell start-up calls', () => {
  it('issues each call once without waiting for the others', async () => {
    const bridge = installFakeBridge({
      commands: {
        get_account_type: pending(),
        'plugin:updater|check': pending(),
        get_hardware_id: pending(),
        check_install_protocol: pending(),
        get_login_state: pending(),
      },
    });
    render(<AppShell />);
    await settle();
    const startCalls = bridge.calls.map((c) => c.cmd).filter((cmd) => cmd !== 'get_login_state');
    expect(startCalls.sort()).toEqual(
      ['check_install_protocol', 'get_account_type', 'get_hardware_id', 'plugin:updater|check'].sort(),
    );
    expect(bridge.callsOf('plugin:updater|check')).toEqual([{ timeout: 10000 }]);
  });

  it('tells the shell it is ready once, after the app-wide listeners exist', async () => {
    const bridge = installFakeBridge({ commands: QUIET_START });
    render(<AppShell />);
    await settle();
    expect(bridge.readyCalls).toBe(1);
    expect(bridge.listenersAtReady).toMatchObject({ 'locate-ping': 1, 'incoming-transfer': 1 });
  });

  it('removes its event listeners when unmounted', async () => {
    const bridge = installFakeBridge({ commands: QUIET_START });
    const { unmount } = render(<AppShell />);
    await settle();
    unmount();
    expect([bridge.listenerCount('locate-ping'), bridge.listenerCount('incoming-transfer')]).toEqual([0, 0]);
  });

  it('asks sync_account_type only after get_account_type has answered', async () => {
    let answer;
    const bridge = installFakeBridge({
      commands: { ...QUIET_START, get_account_type: () => new Promise((r) => (answer = r)) },
    });
    render(<AppShell />);
    await settle();
    expect(bridge.callsOf('sync_account_type')).toHaveLength(0);
    answer('home');
    await settle();
    expect(bridge.callsOf('sync_account_type')).toHaveLength(1);
  });

  it.each([
    ['stored business, sync fails', 'business', reject('网络错误'), 'business'],
    ['stored type fails, sync fails', reject('x'), reject('y'), 'home'],
    ['stored home, sync says business', 'home', 'business', 'business'],
    ['stored business, sync says home', 'business', 'home', 'home'],
    ['stored type fails, sync says business', reject('x'), 'business', 'business'],
  ])('brand: %s', async (_name, stored, synced, expected) => {
    installFakeBridge({ commands: { ...QUIET_START, get_account_type: stored, sync_account_type: synced } });
    render(<AppShell />);
    await settle();
    expect(brand()).toBe(expected);
  });

  it('applies "home" at once when the stored type cannot be read', async () => {
    document.documentElement.setAttribute('data-brand', 'business');
    installFakeBridge({ commands: { ...QUIET_START, get_account_type: reject('x'), sync_account_type: pending() } });
    render(<AppShell />);
    await settle();
    expect(brand()).toBe('home');
  });

  it.each([
    ['an update found opens the dialog', { version: '1.2.0', currentVersion: '1.1.0' }, true],
    ['up to date shows nothing', null, false],
  ])('update check: %s', async (_name, answer, shown) => {
    installFakeBridge({ commands: { ...QUIET_START, 'plugin:updater|check': answer } });
    render(<AppShell />);
    await settle();
    expect(screen.queryByText('发现新版本 v1.2.0') !== null).toBe(shown);
  });

  it('a failed update check only writes the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeBridge({ commands: { ...QUIET_START, 'plugin:updater|check': reject('timeout') } });
    render(<AppShell />);
    await settle();
    expect(error).toHaveBeenCalledWith('[updater] startup check failed:', 'timeout');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(shownPage()).toBe('WorkHome');
  });
});

describe('AppShell agreement gate', () => {
  it.each([
    ['accepted', true, false],
    ['not accepted', false, true],
    ['check failed', reject('boom'), true],
    ['non-boolean answer', 'yes', true],
  ])('%s', async (_name, answer, gated) => {
    installFakeBridge({ commands: { ...QUIET_START, check_install_protocol: answer } });
    render(<AppShell />);
    await settle();
    expect(screen.queryByText('Vintaro 用户服务协议') !== null).toBe(gated);
    // the router and its pages are not rendered behind the gate
    expect(shownPage()).toBe(gated ? null : 'WorkHome');
  });

  it('keeps the main UI usable while the check is in flight', async () => {
    installFakeBridge({ commands: { ...QUIET_START, check_install_protocol: pending() } });
    render(<AppShell />);
    await settle();
    expect(shownPage()).toBe('WorkHome');
    expect(screen.queryByText('Vintaro 用户服务协议')).toBeNull();
  });

  it('hides overlays behind the gate', async () => {
    const bridge = installFakeBridge({
      commands: { ...QUIET_START, check_install_protocol: false, 'plugin:updater|check': { version: '1.2.0' } },
    });
    render(<AppShell />);
    await settle();
    emit(bridge, 'locate-ping', {});
    emit(bridge, 'incoming-transfer', { task_id: 't', root_label: 'a', file_count: 1, total_bytes: 1 });
    await settle();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.queryByText(/发现新版本/)).toBeNull();
    expect(screen.queryByText(/远程呼叫/)).toBeNull();
    expect(screen.queryByText('📥 有人给你发来文件')).toBeNull();
  });
});
