import { fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import Settings, { tokenDays } from '../src/pages/Settings.jsx';
import { held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const HW = '0123456789abcdef0123456789abcdef';
const LOGGED_OUT = { logged_in: false, account_id: null, device_id: null, token_remaining_sec: null, managed: false };
const BOUND = {
  logged_in: true,
  account_id: 'acc-1234567890',
  device_id: 'dev-abcdefghij',
  token_remaining_sec: 29 * 86400 + 5,
  managed: false,
};
const BASE = {
  get_hardware_id: HW,
  check_install_protocol: true,
  'plugin:app|version': '1.1.0',
  get_login_state: LOGGED_OUT,
  get_device_name: 'study-pc',
  'plugin:autostart|is_enabled': false,
  popup_guard_get_state: { supported: false, enabled: false, rules_count: 7, records: [], whitelist: [] },
};

async function open(commands = {}) {
  const { bridge } = await renderPage(<Settings />, { route: '/settings', commands: { ...BASE, ...commands } });
  return bridge;
}

// The section whose title is `title`.
const section = (title) => within(screen.getByText(title, { selector: '.settings-section-title' }).closest('section'));
const rowValue = (scope, label) => scope.getByText(label).closest('.settings-row').querySelector('.settings-row-value');

beforeEach(() => {
  vi.useFakeTimers();
});

describe('load', () => {
  const LATER = [
    'check_install_protocol',
    'plugin:app|version',
    'get_login_state',
    'get_device_name',
    'plugin:autostart|is_enabled',
    'popup_guard_get_state',
  ];
  it.each([
    ['get_hardware_id', LATER],
    ['check_install_protocol', LATER.slice(1)],
    ['get_login_state', LATER.slice(3)],
  ])('stops at a failed %s', async (failing, notCalled) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = await open({ [failing]: reject('boom') });
    expect(error).toHaveBeenCalledWith('[settings] load failed:', 'boom');
    for (const cmd of notCalled) expect(bridge.callsOf(cmd), cmd).toEqual([]);
  });

  it('goes on past a failed device name, version, autostart or popup state, logging each', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({
      get_login_state: BOUND,
      get_device_name: reject('x'),
      'plugin:app|version': reject('no version'),
      'plugin:autostart|is_enabled': reject('no autostart'),
      popup_guard_get_state: reject('Command popup_guard_get_state not found'),
    });
    expect(error.mock.calls).toEqual(
      expect.arrayContaining([
        ['[settings] getVersion failed:', 'no version'],
        ['[settings] autostart isEnabled failed:', 'no autostart'],
        ['[settings] popup guard state failed:', 'Command popup_guard_get_state not found'],
      ]),
    );
    expect(error).not.toHaveBeenCalledWith('[settings] load failed:', expect.anything());
    expect(rowValue(section('设备绑定'), '设备名').textContent).toBe('—');
    expect(rowValue(section('关于 Vintaro'), '版本').textContent).toBe('—');
  });
});

describe('account and binding', () => {
  it('logged out: says so, with no binding actions', async () => {
    await open();
    expect(screen.getByText('本变体无账号登录，设备配对后由管理者在手机 / Portal 上托管。')).toBeTruthy();
    expect(screen.getByText('未绑定，请先登录或完成托管配对。')).toBeTruthy();
    expect(screen.queryByText('换机重绑（每年 1 次额度）')).toBeNull();
    expect(screen.queryByText('解绑此电脑')).toBeNull();
    expect(screen.getByText('手机号 + 验证码登录, 设备绑定到账号名下')).toBeTruthy();
  });

  it('logged in: short ids, token days and the binding', async () => {
    await open({ get_login_state: BOUND });
    const account = section('账号');
    expect(rowValue(account, '账号 ID').textContent).toBe('acc-1234…复制');
    expect(rowValue(account, '设备 ID').textContent).toBe('dev-abcd…复制');
    expect(rowValue(account, '设备凭证').textContent).toBe('剩余 29 天');
    const binding = section('设备绑定');
    expect(rowValue(binding, '绑定状态').textContent).toBe('已绑定（自己用）');
    expect(rowValue(binding, '设备名').textContent).toBe('study-pc');
    expect(rowValue(binding, '硬件指纹').textContent).toBe('01234567…复制');
    expect(rowValue(section('本机信息'), '硬件指纹').textContent).toBe('0123456789abcdef...复制');
    expect(binding.getByText('换机重绑（每年 1 次额度）')).toBeTruthy();
  });

  it('a managed computer is rebound by its owner only', async () => {
    await open({ get_login_state: { ...BOUND, account_id: '', managed: true } });
    expect(rowValue(section('账号'), '账号 ID').textContent).toBe('—');
    expect(rowValue(section('设备绑定'), '绑定状态').textContent).toBe('已由家人托管');
    expect(screen.getByText('托管设备的重绑/解绑由主人在手机或 Portal 上操作。')).toBeTruthy();
    expect(screen.queryByText('解绑此电脑')).toBeNull();
  });

  it.each([
    [86399, 0],
    [86400, 1],
    [172799, 1],
    [-5, 0],
    [null, 0],
  ])('%s seconds left are %s days', (seconds, days) => {
    expect(tokenDays(seconds)).toBe(days);
  });

  it('copies the whole id', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open({ get_login_state: BOUND });
    fireEvent.click(within(rowValue(section('账号'), '账号 ID')).getByText('复制'));
    await settle();
    expect(writeText).toHaveBeenCalledWith('acc-1234567890');
    expect(alert).toHaveBeenCalledWith('已复制');
    vi.unstubAllGlobals();
  });
});

describe('rebind and unbind', () => {
  it('rebinds only once confirmed', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    let answer;
    const bridge = await open({ get_login_state: BOUND, device_rebind: () => new Promise((r) => (answer = r)) });
    fireEvent.click(screen.getByText('换机重绑（每年 1 次额度）'));
    expect(confirm).toHaveBeenCalledWith(
      '换机重绑会把本机绑定刷新为当前硬件指纹，每台设备每年只有 1 次额度。确定继续？',
    );
    expect(bridge.callsOf('device_rebind')).toEqual([]);
    fireEvent.click(screen.getByText('换机重绑（每年 1 次额度）'));
    expect(held(screen.getByText('重绑中...'))).toBe(true);
    expect(held(screen.getByText('解绑此电脑'))).toBe(true);
    answer(null);
    await settle();
    expect(screen.getByText('重绑成功，设备指纹已更新')).toBeTruthy();
  });

  it('shows a failed rebind', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await open({
      get_login_state: BOUND,
      device_rebind: reject('重绑需要账号登录态（托管设备请让主人在手机/Portal 上操作）'),
    });
    fireEvent.click(screen.getByText('换机重绑（每年 1 次额度）'));
    await settle();
    expect(screen.getByText('重绑需要账号登录态（托管设备请让主人在手机/Portal 上操作）').className).toContain(
      'callout-danger',
    );
  });

  it('unbinds after the dialog and goes back to the work page', async () => {
    const bridge = await open({ get_login_state: BOUND, device_unbind: null });
    fireEvent.click(screen.getByText('解绑此电脑'));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText('确定解绑此电脑？')).toBeTruthy();
    expect(dialog.getByText('· 订阅仍保留在您的账号上，不会丢失')).toBeTruthy();
    fireEvent.click(dialog.getByText('确认解绑'));
    await settle();
    expect(bridge.callsOf('device_unbind')).toEqual([undefined]);
    expect(navigatedTo()).toBe('/work');
  });

  it('holds the dialog while it unbinds, then closes it and shows a failed unbind', async () => {
    const unbind = deferred();
    const bridge = await open({ get_login_state: BOUND, device_unbind: () => unbind.promise });
    fireEvent.click(screen.getByText('解绑此电脑'));
    fireEvent.click(screen.getByText('确认解绑'));
    // Held, not disabled: the pressed button keeps the focus; a second press sends nothing.
    expect([screen.getByText('解绑中...'), screen.getByText('取消')].map(held)).toEqual([true, true]);
    fireEvent.click(screen.getByText('解绑中...'));
    expect(bridge.callsOf('device_unbind')).toHaveLength(1);
    unbind.reject('未绑定或凭证已过期');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('未绑定或凭证已过期')).toBeTruthy();
    expect(navigatedTo()).toBeNull();
  });

  it('"取消" keeps the binding', async () => {
    const bridge = await open({ get_login_state: BOUND, device_unbind: null });
    fireEvent.click(screen.getByText('解绑此电脑'));
    fireEvent.click(screen.getByText('取消'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('device_unbind')).toEqual([]);
  });
});

describe('before the login state is known', () => {
  const NOT_LOGGED_IN = [
    '本变体无账号登录，设备配对后由管理者在手机 / Portal 上托管。',
    '未绑定，请先登录或完成托管配对。',
  ];

  it('says it is loading, not that the computer is not logged in', async () => {
    await open({ get_login_state: pending() });
    expect(section('账号').getByText('加载中...')).toBeTruthy();
    expect(section('设备绑定').getByText('加载中...')).toBeTruthy();
    for (const text of NOT_LOGGED_IN) expect(screen.queryByText(text), text).toBeNull();
  });

  it('says it is not logged in when the load stops before the login state', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({ check_install_protocol: reject('boom') });
    for (const text of NOT_LOGGED_IN) expect(screen.getByText(text)).toBeTruthy();
  });

  // Opened again while its rebind runs, the page's own queries wait behind the rebind on the
  // command thread.
  it('opened again while a rebind runs: shows it running, then its answer, which stays once the login is known', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const rebind = deferred();
    const login = deferred();
    const first = await renderPage(<Settings />, {
      route: '/settings',
      commands: { ...BASE, get_login_state: BOUND, device_rebind: () => rebind.promise },
    });
    fireEvent.click(screen.getByText('换机重绑（每年 1 次额度）'));
    first.unmount();
    const second = await renderPage(<Settings />, {
      route: '/settings',
      commands: { ...BASE, get_login_state: () => login.promise },
      calls: first.calls,
    });
    expect(held(screen.getByText('重绑中...'))).toBe(true);
    for (const text of NOT_LOGGED_IN) expect(screen.queryByText(text), text).toBeNull();
    rebind.resolve(null);
    await settle();
    expect(screen.getByText('重绑成功，设备指纹已更新')).toBeTruthy();
    login.resolve(BOUND);
    await settle();
    expect(rowValue(section('设备绑定'), '绑定状态').textContent).toBe('已绑定（自己用）');
    expect(screen.getByText('重绑成功，设备指纹已更新')).toBeTruthy();
    expect(second.bridge.callsOf('device_rebind')).toEqual([]);
  });
});

describe('autostart', () => {
  const autostartSwitch = () => screen.getByRole('switch', { name: '开机自动启动 Vintaro' });

  it('enables, then reads the state again; disables the same way', async () => {
    let enabled = false;
    const bridge = await open({
      'plugin:autostart|is_enabled': () => enabled,
      'plugin:autostart|enable': () => {
        enabled = true;
        return null;
      },
      'plugin:autostart|disable': () => {
        enabled = false;
        return null;
      },
    });
    expect(autostartSwitch().getAttribute('aria-checked')).toBe('false');
    fireEvent.click(autostartSwitch());
    expect(held(autostartSwitch())).toBe(true);
    fireEvent.click(autostartSwitch());
    await settle();
    expect(bridge.callsOf('plugin:autostart|enable')).toHaveLength(1);
    expect(bridge.callsOf('plugin:autostart|is_enabled')).toHaveLength(2);
    expect(autostartSwitch().getAttribute('aria-checked')).toBe('true');
    fireEvent.click(autostartSwitch());
    await settle();
    expect(bridge.callsOf('plugin:autostart|disable')).toHaveLength(1);
    expect(autostartSwitch().getAttribute('aria-checked')).toBe('false');
  });

  it('logs and alerts a failed change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open({ 'plugin:autostart|enable': reject('permission denied') });
    fireEvent.click(autostartSwitch());
    await settle();
    expect(error).toHaveBeenCalledWith('[settings] autostart toggle failed:', 'permission denied');
    expect(alert).toHaveBeenCalledWith('开机自启设置失败：permission denied');
    expect(autostartSwitch().getAttribute('aria-checked')).toBe('false');
    expect(held(autostartSwitch())).toBe(false);
  });
});

describe('popup guard', () => {
  const record = (n) => ({ key: `k${n}`, at: n, process: `proc${n}.exe`, title: n % 2 ? `广告 ${n}` : '' });
  const GUARD = {
    supported: true,
    enabled: false,
    rules_count: 9,
    records: Array.from({ length: 10 }, (_, i) => record(i + 1)),
    whitelist: ['proc.exe|弹窗标题', 'only-one-part'],
  };

  it('is absent where it is not supported', async () => {
    const bridge = await open();
    expect(bridge.callsOf('popup_guard_get_state')).toHaveLength(1);
    expect(screen.queryByText('弹窗拦截')).toBeNull();
  });

  it('lists the last eight records newest first and the whitelist', async () => {
    await open({ popup_guard_get_state: GUARD });
    const guard = section('弹窗拦截');
    expect(guard.getByText('广告弹窗自动关闭 · 当前规则 9 条')).toBeTruthy();
    expect(guard.getByText('最近拦截（10 条）')).toBeTruthy();
    const shown = guard.getAllByText('不再拦截').map((b) => b.closest('.settings-row').firstChild);
    expect(shown.map((s) => s.textContent)).toEqual([
      'proc10.exe',
      '广告 9',
      'proc8.exe',
      '广告 7',
      'proc6.exe',
      '广告 5',
      'proc4.exe',
      '广告 3',
    ]);
    expect(shown[1].getAttribute('title')).toBe('proc9.exe | 广告 9');
    expect(guard.getByText('不再拦截（2 条）')).toBeTruthy();
    const entries = guard.getAllByText('恢复拦截').map((b) => b.closest('.settings-row').firstChild.textContent);
    expect(entries).toEqual(['弹窗标题', 'only-one-part']);
  });

  it.each([
    ['不再拦截', 0, 'popup_guard_unblock', { key: 'k10' }],
    ['恢复拦截', 0, 'popup_guard_reblock', { key: 'proc.exe|弹窗标题' }],
    ['清空记录', 0, 'popup_guard_clear_records', undefined],
  ])('"%s" acts and reloads', async (label, index, cmd, args) => {
    const bridge = await open({ popup_guard_get_state: GUARD, [cmd]: null });
    fireEvent.click(screen.getAllByText(label)[index]);
    await settle();
    expect(bridge.callsOf(cmd)).toEqual([args]);
    expect(bridge.callsOf('popup_guard_get_state')).toHaveLength(2);
  });

  it('alerts the rule count after a refresh, and a failed action', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({ popup_guard_get_state: GUARD, popup_guard_refresh_rules: 12, popup_guard_unblock: reject('busy') });
    fireEvent.click(screen.getByText('更新拦截规则'));
    await settle();
    expect(alert).toHaveBeenCalledWith('规则已更新，当前共 12 条');
    fireEvent.click(screen.getAllByText('不再拦截')[0]);
    await settle();
    expect(error).toHaveBeenCalledWith('[settings] popup action failed:', 'busy');
    expect(alert).toHaveBeenCalledWith('操作失败：busy');
  });

  it('the switch asks for the opposite state and alerts a failure', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = await open({
      popup_guard_get_state: GUARD,
      popup_guard_set_enabled: reject('弹窗拦截目前仅支持 Windows 设备'),
    });
    fireEvent.click(screen.getByRole('switch', { name: '自动拦截广告弹窗' }));
    await settle();
    expect(bridge.callsOf('popup_guard_set_enabled')).toEqual([{ enabled: true }]);
    expect(alert).toHaveBeenCalledWith('弹窗拦截设置失败：弹窗拦截目前仅支持 Windows 设备');
    expect(bridge.callsOf('popup_guard_get_state')).toHaveLength(2);
  });
});

describe('agreement and about', () => {
  it.each([
    [true, '✓ 已同意', 'text-success'],
    [false, '✗ 未同意', 'text-warning'],
  ])('agreement accepted %s shows %s', async (accepted, text, tone) => {
    await open({ check_install_protocol: accepted });
    expect(rowValue(section('服务协议'), '协议状态').textContent).toBe(text);
    expect(screen.getByText(text).className).toBe(tone);
    expect(rowValue(section('服务协议'), '当前版本').textContent).toBe('v1.7');
  });

  it('"重读服务协议" only tells when it comes', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open();
    fireEvent.click(screen.getByText('重读服务协议'));
    expect(alert).toHaveBeenCalledWith('重读协议功能 Sprint 3 实现');
  });

  it('shows the version and the fixed figures', async () => {
    await open();
    const about = section('关于 Vintaro');
    expect(rowValue(about, '版本').textContent).toBe('V1.1.0');
    expect(rowValue(about, '客户端大小').textContent).toBe('< 15MB');
    expect(rowValue(about, 'CPU 占用').textContent).toBe('< 0.3% (空闲)');
    expect(rowValue(about, '内存占用').textContent).toBe('< 35MB');
    expect(about.getByText('Vintaro — 电脑自动修')).toBeTruthy();
    expect(about.getByText('默默守护您的电脑。')).toBeTruthy();
  });

  // What the check finds is the app's to show (see app_calls.test.jsx); the page only starts it.
  it('update check: inactive while it runs, keeping the focus; a second press sends nothing', async () => {
    const bridge = await open({ 'plugin:updater|check': pending() });
    const check = screen.getByText('检查更新');
    check.focus();
    fireEvent.click(check);
    expect(check.textContent).toBe('检查中...');
    expect(held(check)).toBe(true);
    fireEvent.click(check);
    await settle();
    expect(bridge.callsOf('plugin:updater|check')).toEqual([{ timeout: 10000 }]);
    expect(document.activeElement).toBe(check);
  });

  it('shows "加载中..." for the fingerprint until it is known', async () => {
    await open({ get_hardware_id: pending() });
    expect(rowValue(section('本机信息'), '硬件指纹').textContent).toBe('加载中...');
  });
});
