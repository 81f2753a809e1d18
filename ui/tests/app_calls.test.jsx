// The app's calls with side effects: one at a time per key, the outcome kept until a page takes
// it; and what that changes for the user: the settings page's update check answered after the
// user has left the page, and one update download per process.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import AppShell from '../src/app/AppShell.jsx';
import UpdateModal from '../src/components/UpdateModal.jsx';
import { CALL, createAppCalls } from '../src/lib/app_calls.js';
import { installFakeBridge, pending } from './fake_bridge.js';
import { held, QUIET_START, settle } from './helpers.jsx';
import { deferred, renderWithCalls } from './page_helpers.jsx';
import { shownPage } from './page_markers.jsx';

vi.mock('../src/app/pages.js', async () => ({
  ...(await import('./page_markers.jsx')),
  Settings: (await import('../src/pages/Settings.jsx')).default,
}));

// Lets the calls' promise chains run.
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the store', () => {
  it('runs one call per key: a second start while one runs gets the same answer and sends nothing', async () => {
    const calls = createAppCalls();
    const answer = deferred();
    const work = vi.fn(() => answer.promise);
    const first = calls.start('k', work, { id: 1 });
    const second = calls.start('k', work, { id: 2 });
    expect(second).toBe(first);
    expect(work).toHaveBeenCalledTimes(1);
    expect(calls.get('k')).toMatchObject({ running: true, target: { id: 1 }, outcome: null });
    // another key runs beside it
    calls.start('other', () => 'x');
    answer.resolve('done');
    expect(await first).toEqual({ ok: true, value: 'done', target: { id: 1 } });
    calls.take('k');
    calls.start('k', work);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an answer', () => Promise.resolve('rf-1'), { ok: true, value: 'rf-1', target: null }],
    ['a refusal', () => Promise.reject('额度已用完'), { ok: false, error: '额度已用完', target: null }],
    [
      'a work that throws at once',
      () => {
        throw new Error('bad');
      },
      { ok: false, error: new Error('bad'), target: null },
    ],
  ])('keeps %s until a receiver takes it, once', async (_name, work, outcome) => {
    const calls = createAppCalls();
    calls.start('k', work);
    await flush();
    expect(calls.get('k')).toMatchObject({ running: false, outcome });
    const first = vi.fn();
    const stop = calls.receive('k', first);
    expect(first.mock.calls).toEqual([[outcome]]);
    expect(calls.get('k').outcome).toBeNull();
    stop();
    const second = vi.fn();
    calls.receive('k', second);
    expect(second).not.toHaveBeenCalled();
  });

  it('hands an outcome to the newest receiver, and to the one before it once that is gone', async () => {
    const calls = createAppCalls();
    const older = vi.fn();
    const newer = vi.fn();
    calls.receive('k', older);
    const stopNewer = calls.receive('k', newer);
    await calls.start('k', () => 1);
    stopNewer();
    await calls.start('k', () => 2);
    expect(newer.mock.calls.map(([o]) => o.value)).toEqual([1]);
    expect(older.mock.calls.map(([o]) => o.value)).toEqual([2]);
  });

  it('hands an outcome only to a receiver drawn for the route the address shows', async () => {
    let shown = '/settings';
    const calls = createAppCalls({ shownRoute: () => shown });
    const leaving = vi.fn();
    const stopLeaving = calls.receive('k', leaving, '/settings');
    const app = vi.fn();
    calls.receive('other', app);
    // The address has moved on while the page is still drawn: its outcome waits; a receiver of
    // no route (the app's own) is always shown.
    shown = '/';
    await calls.start('k', () => 'rebound');
    await calls.start('other', () => 'checked');
    expect(leaving).not.toHaveBeenCalled();
    expect(app).toHaveBeenCalledTimes(1);
    stopLeaving();
    shown = '/settings';
    const back = vi.fn();
    calls.receive('k', back, '/settings');
    expect(back.mock.calls).toEqual([[{ ok: true, value: 'rebound', target: null }]]);
  });

  // A login as `get_login_state` names it.
  const loginAs = (device) =>
    device ? { logged_in: true, account_id: 'acc-1', device_id: device } : { logged_in: false };

  it.each([
    ['a logout', (calls) => calls.loginChanged()],
    ['an answer naming another device', (calls) => calls.loginSeen(loginAs('dev-2'))],
    ['an answer naming no login', (calls) => calls.loginSeen(loginAs(null))],
    ['an unbind that succeeds', (calls) => calls.start(CALL.unbind, () => null)],
  ])('%s drops what the calls of the login before left, and the end of one still running', async (_name, change) => {
    const calls = createAppCalls();
    calls.loginSeen(loginAs('dev-1'));
    await calls.start(CALL.transferCreate, () => ({ taskId: 'lt-1' }));
    await calls.start(CALL.purchase + ':home_guard', () => Promise.reject('余额不足'));
    await calls.start(CALL.updateCheck, () => null);
    const refund = deferred();
    const refunded = calls.start(CALL.refund, () => refund.promise);
    await change(calls);
    await flush();
    expect(calls.get(CALL.transferCreate).outcome).toBeNull();
    expect(calls.get(CALL.purchase + ':home_guard').outcome).toBeNull();
    // the update check belongs to no login
    expect(calls.get(CALL.updateCheck).outcome).toMatchObject({ ok: true, value: null });
    // The refund of the login before is still out: shown running, and its answer goes to nobody.
    expect(calls.get(CALL.refund).running).toBe(true);
    const receiver = vi.fn();
    calls.receive(CALL.refund, receiver);
    refund.resolve('rf-1');
    expect(await refunded).toMatchObject({ ok: true, value: 'rf-1' });
    expect(receiver).not.toHaveBeenCalled();
    expect(calls.get(CALL.refund)).toMatchObject({ running: false, outcome: null });
  });

  it('keeps everything while the answers name the same login, and the outcome of the call that changes it', async () => {
    const calls = createAppCalls();
    calls.loginSeen(loginAs('dev-1'));
    await calls.start(CALL.transferCreate, () => ({ taskId: 'lt-1' }));
    calls.loginSeen(loginAs('dev-1'));
    expect(calls.get(CALL.transferCreate).outcome).not.toBeNull();
    await calls.start(CALL.appeal, () => ({ account_id: 'acc-2', device_id: 'dev-9' }));
    expect(calls.get(CALL.transferCreate).outcome).toBeNull();
    expect(calls.get(CALL.appeal).outcome).toMatchObject({ ok: true, value: { device_id: 'dev-9' } });
    // After a change the next answer names the new login; only one that differs from it drops.
    await calls.start(CALL.refund, () => 'rf-2');
    calls.loginSeen(loginAs('dev-9'));
    expect(calls.get(CALL.refund).outcome).not.toBeNull();
    // A failed appeal changes nothing.
    await calls.start(CALL.appeal, () => Promise.reject('验证码错误'));
    expect(calls.get(CALL.refund).outcome).not.toBeNull();
  });

  it('keeps what a call reports while it runs, and drops a report after its end', async () => {
    const calls = createAppCalls();
    const answer = deferred();
    let report;
    calls.start('k', (r) => {
      report = r;
      r({ n: 1 });
      return answer.promise;
    });
    report((p) => ({ n: p.n + 1 }));
    expect(calls.get('k').progress).toEqual({ n: 2 });
    answer.resolve();
    await flush();
    report({ n: 9 });
    expect(calls.get('k').progress).toBeNull();
  });

  it('tells its listeners of every change', async () => {
    const calls = createAppCalls();
    const seen = [];
    calls.subscribe(() => seen.push(calls.get('k').running));
    await calls.start('k', () => null);
    calls.take('k');
    expect(seen).toEqual([true, false, false]);
  });
});

const SETTINGS = {
  get_device_name: 'study-pc',
  'plugin:app|version': '1.1.0',
  'plugin:autostart|is_enabled': false,
  popup_guard_get_state: { supported: false },
};
const UPDATE = { version: '1.2.0', currentVersion: '1.1.0', date: null, body: null };

// The app on the settings page; the start-up update check answers nothing, the page's own
// answers `check`.
async function openSettings(check) {
  window.location.hash = '#/settings';
  const answers = [null, check];
  const bridge = installFakeBridge({
    commands: { ...QUIET_START, ...SETTINGS, 'plugin:updater|check': () => answers.shift() },
  });
  render(<AppShell />);
  await settle();
  await settle();
  return bridge;
}

async function go(hash) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
  await settle();
}

const checkButton = () => screen.getByRole('button', { name: /^检查更新$|^检查中\.\.\.$/ });

describe('the update check of the settings page', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it.each([
    ['an update is offered in the update dialog', { found: UPDATE }, '发现新版本 v1.2.0', null],
    ['no update is alerted', { found: null }, null, '当前已是最新版本'],
    ['a failure is logged and alerted', { failure: 'timeout' }, null, '检查更新失败，可能是网络问题，请稍后重试'],
  ])('answered after the user has left the page: %s', async (_name, answer, dialogTitle, alertText) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const check = deferred();
    await openSettings(check.promise);
    fireEvent.click(checkButton());
    await go('#/work');
    expect(shownPage()).toBe('WorkHome');
    if ('failure' in answer) check.reject(answer.failure);
    else check.resolve(answer.found);
    await settle();
    expect(screen.queryByText('发现新版本 v1.2.0') !== null).toBe(dialogTitle !== null);
    expect(alert.mock.calls).toEqual(alertText ? [[alertText]] : []);
    if ('failure' in answer) expect(error).toHaveBeenCalledWith('[settings] check update failed:', 'timeout');
    expect(shownPage()).toBe('WorkHome');
  });

  it('still runs when the user comes back: shown running, a press sends no second check', async () => {
    const bridge = await openSettings(pending());
    fireEvent.click(checkButton());
    await go('#/work');
    await go('#/settings');
    expect(checkButton().textContent).toBe('检查中...');
    expect(held(checkButton())).toBe(true);
    fireEvent.click(checkButton());
    await settle();
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
  });
});

describe('the update download', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('runs once per process: a dialog opened while it runs shows it, and takes its end', async () => {
    const download = deferred();
    const bridge = installFakeBridge({ commands: { 'plugin:updater|download_and_install': () => download.promise } });
    bridge.host.ready();
    const calls = createAppCalls();
    const first = renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />, calls);
    fireEvent.click(screen.getByRole('button', { name: '立即升级' }));
    const [{ onEvent }] = bridge.callsOf('plugin:updater|download_and_install');
    act(() => bridge.send(onEvent, { event: 'Started', data: { contentLength: 2097152 } }));
    first.unmount();
    act(() => bridge.send(onEvent, { event: 'Progress', data: { chunkLength: 1048576 } }));
    renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />, calls);
    expect(screen.getByText('正在下载升级包...')).toBeTruthy();
    expect(screen.getByTestId('update-progress').textContent).toBe('1.0 MB / 2.0 MB');
    expect(screen.queryByRole('button', { name: '立即升级' })).toBeNull();
    download.resolve(null);
    await settle();
    expect(screen.getByText('安装完成，客户端即将自动重启；若未重启请手动关闭后重新打开。')).toBeTruthy();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
  });
});

const BOUND = {
  logged_in: true,
  account_id: 'acc-1',
  device_id: 'dev-1',
  token_remaining_sec: 86400 * 20,
  managed: false,
};

describe('an answer that comes while its page is being left', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  // The tray's scan item sends the window to the start route: the address changes at once, while
  // the router draws the next page in a transition and the settings page stays drawn until that
  // is done. The rebind's answer comes in between.
  it('is shown on the page the user comes back to, not handed to the page on its way out', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const rebind = deferred();
    window.location.hash = '#/settings';
    const bridge = installFakeBridge({
      commands: { ...QUIET_START, ...SETTINGS, get_login_state: BOUND, device_rebind: () => rebind.promise },
    });
    render(<AppShell />);
    await settle();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '换机重绑（每年 1 次额度）' }));
    window.location.hash = '#/';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    expect(screen.getByRole('button', { name: '重绑中...' })).toBeTruthy();
    rebind.resolve(null);
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    await settle();
    expect(shownPage()).toBe('WorkHome');
    await go('#/settings');
    expect(screen.getByText('重绑成功，设备指纹已更新')).toBeTruthy();
    expect(bridge.callsOf('device_rebind')).toHaveLength(1);
  });
});
