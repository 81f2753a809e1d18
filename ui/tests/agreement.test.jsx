import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import AppShell from '../src/app/AppShell.jsx';
import { MAKER_NAME } from '../src/lib/site.js';
import { installFakeBridge, pending, reject } from './fake_bridge.js';
import { advance, held, QUIET_START, settle } from './helpers.jsx';
import { shownPage } from './page_markers.jsx';

vi.mock('../src/app/pages.js', () => import('./page_markers.jsx'));

const GATED = { ...QUIET_START, check_install_protocol: false, get_hardware_id: 'hw-42' };

const acceptButton = () => screen.getByRole('button', { name: '我已阅读并同意' });
const rejectButton = () => screen.getByRole('button', { name: '不同意，退出安装' });

async function openGate(commands = {}) {
  const bridge = installFakeBridge({ commands: { ...GATED, ...commands } });
  render(<AppShell />);
  await settle();
  expect(screen.getByText('Vintaro 用户服务协议')).toBeTruthy();
  return bridge;
}

// jsdom has no layout: give the text area the geometry of a scroll position.
function scrollText({ scrollHeight, clientHeight, scrollTop }) {
  const area = screen.getByTestId('protocol-text');
  Object.defineProperty(area, 'scrollHeight', { configurable: true, value: scrollHeight });
  Object.defineProperty(area, 'clientHeight', { configurable: true, value: clientHeight });
  area.scrollTop = scrollTop;
  fireEvent.scroll(area);
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe('reading requirement', () => {
  it('enables accepting after 10 s of reading', async () => {
    await openGate();
    expect(acceptButton().disabled).toBe(true);
    expect(screen.getByText('请阅读至少 10 秒 或 滚动到底')).toBeTruthy();
    await advance(9999);
    expect(screen.getByText('版本 v1.7 · 阅读时长 9 秒')).toBeTruthy();
    expect(acceptButton().disabled).toBe(true);
    await advance(1);
    expect(screen.getByText('版本 v1.7 · 阅读时长 10 秒')).toBeTruthy();
    expect(acceptButton().disabled).toBe(false);
    expect(screen.getByText('✓ 您已满足阅读要求')).toBeTruthy();
  });

  it('shows and reports the time since it opened, also across ticks that never came', async () => {
    const bridge = await openGate({ save_protocol_acceptance: null, report_protocol_acceptance: null });
    await advance(3000);
    // Two hours pass without a tick (a suspended machine, a throttled page).
    vi.setSystemTime(Date.now() + 2 * 3600 * 1000);
    await advance(1000);
    expect(screen.getByText('版本 v1.7 · 阅读时长 7204 秒')).toBeTruthy();
    await advance(6000);
    fireEvent.click(acceptButton());
    await settle();
    expect(bridge.callsOf('save_protocol_acceptance')).toEqual([
      { hardwareId: 'hw-42', durationSec: 7210, scrolledToBottom: false },
    ]);
  });

  it('renders nothing but the reading time each second once the minimum is met', async () => {
    await openGate();
    await advance(10000);
    const dialog = screen.getByRole('dialog');
    const time = screen.getByText('版本 v1.7 · 阅读时长 10 秒').firstChild;
    // The props React last rendered an element with: a render of the dialog replaces them.
    const renderedWith = (el) => el[Object.keys(el).find((k) => k.startsWith('__reactProps$'))];
    const elements = [dialog, ...dialog.querySelectorAll('*')];
    const before = elements.map(renderedWith);
    const changes = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(dialog, { subtree: true, childList: true, characterData: true, attributes: true });
    for (let i = 0; i < 5; i++) await advance(1000);
    changes.push(...observer.takeRecords());
    observer.disconnect();
    expect(changes.map((c) => [c.type, c.target === time])).toEqual(Array(5).fill(['characterData', true]));
    expect(time.nodeValue).toBe('版本 v1.7 · 阅读时长 15 秒');
    expect(elements.filter((el, i) => renderedWith(el) !== before[i])).toEqual([]);
  });

  it('stops the timer while the window is hidden and shows the right time when it is back', async () => {
    let state = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    const setVisibility = (value) => {
      state = value;
      act(() => document.dispatchEvent(new Event('visibilitychange')));
    };
    try {
      await openGate();
      await advance(3000);
      setVisibility('hidden');
      await advance(10000); // the minimum passes while hidden
      expect(vi.getTimerCount()).toBe(0);
      await advance(60000);
      expect(screen.getByText('版本 v1.7 · 阅读时长 3 秒')).toBeTruthy();
      setVisibility('visible');
      expect(screen.getByText('版本 v1.7 · 阅读时长 73 秒')).toBeTruthy();
      expect(acceptButton().disabled).toBe(false);
      expect(vi.getTimerCount()).toBe(1);
    } finally {
      delete document.visibilityState;
    }
  });

  it.each([
    ['20 px from the end is not the end', 620, false],
    ['19 px from the end counts as read', 621, true],
    ['the very end', 640, true],
  ])('%s', async (_name, scrollTop, read) => {
    await openGate();
    scrollText({ scrollHeight: 1000, clientHeight: 360, scrollTop });
    expect(acceptButton().disabled).toBe(!read);
    expect(screen.queryByText('✓ 已阅读到底') !== null).toBe(read);
  });

  it('keeps the read-through flag after scrolling back up', async () => {
    await openGate();
    scrollText({ scrollHeight: 1000, clientHeight: 360, scrollTop: 640 });
    scrollText({ scrollHeight: 1000, clientHeight: 360, scrollTop: 0 });
    expect(acceptButton().disabled).toBe(false);
  });

  // The keys themselves scroll it in the engine (tests/e2e/ui_frame.test.mjs); here: where they go.
  it('gives the text the focus, so that the first scrolling key reaches it', async () => {
    await openGate();
    const area = screen.getByTestId('protocol-text');
    expect(document.activeElement).toBe(area);
    expect(area.tabIndex).toBe(0);
    expect(screen.getByRole('region', { name: 'Vintaro 用户服务协议' })).toBe(area);
  });

  it('links the pricing page in a new window', async () => {
    await openGate();
    const link = screen.getByRole('link', { name: /\/pricing$/ });
    expect(link.getAttribute('href')).toMatch(/^https:\/\/[^/]+\/pricing$/);
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
  });
});

describe('agreement text', () => {
  it('names the maker, then the six articles in order, the last asking consent to the fingerprint', async () => {
    await openGate();
    const area = screen.getByTestId('protocol-text');
    const opening = area.firstElementChild;
    expect(opening.tagName).toBe('P');
    expect(opening.textContent).toContain(MAKER_NAME);

    const headings = [...area.querySelectorAll('h3')].map((h) => h.textContent);
    expect(headings).toHaveLength(6);
    expect(headings[2]).toMatch(/^第 3 条 \S/);
    expect(headings.filter((_, i) => i !== 2)).toEqual([
      '第 1 条 服务内容',
      '第 2 条 订阅档位与价格',
      '第 4 条 退款政策',
      '第 5 条 邀请奖励',
      '第 6 条 您的确认',
    ]);
    // each heading is followed by its paragraph
    for (const h of area.querySelectorAll('h3')) expect(h.nextElementSibling?.tagName).toBe('P');
    const consent = area.querySelectorAll('h3')[5].nextElementSibling.textContent;
    expect(consent).toContain('我已阅读并同意');
    expect(consent).toContain('硬件指纹');
  });
});

describe('accepting', () => {
  it('saves, then reports with the same arguments, then opens the main UI', async () => {
    let saved;
    const bridge = await openGate({
      save_protocol_acceptance: () => new Promise((r) => (saved = r)),
      report_protocol_acceptance: null,
    });
    await advance(3000);
    scrollText({ scrollHeight: 1000, clientHeight: 360, scrollTop: 640 });
    fireEvent.click(acceptButton());
    await settle();
    const args = { hardwareId: 'hw-42', durationSec: 3, scrolledToBottom: true };
    expect(bridge.callsOf('save_protocol_acceptance')).toEqual([args]);
    expect(bridge.callsOf('report_protocol_acceptance')).toEqual([]);
    // Held while it saves, keeping the focus; a second press saves nothing more.
    expect([acceptButton(), rejectButton()].map(held)).toEqual([true, true]);
    fireEvent.click(acceptButton());
    expect(bridge.callsOf('save_protocol_acceptance')).toHaveLength(1);
    saved(null);
    await settle();
    expect(bridge.callsOf('report_protocol_acceptance')).toEqual([args]);
    expect(screen.queryByText('Vintaro 用户服务协议')).toBeNull();
    expect(shownPage()).toBe('WorkHome');
  });

  it('opens the main UI although the report fails, logging only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await openGate({
      save_protocol_acceptance: null,
      report_protocol_acceptance: reject('未登录，请先用手机号 + 验证码登录'),
    });
    await advance(10000);
    fireEvent.click(acceptButton());
    await settle();
    expect(warn).toHaveBeenCalledWith(
      '[protocol] 服务端上报失败（不影响本地安装）：',
      '未登录，请先用手机号 + 验证码登录',
    );
    expect(alert).not.toHaveBeenCalled();
    expect(shownPage()).toBe('WorkHome');
  });

  it('stores an empty hardware id when the start-up lookup failed', async () => {
    const bridge = await openGate({
      get_hardware_id: reject('x'),
      save_protocol_acceptance: null,
      report_protocol_acceptance: null,
    });
    await advance(10000);
    fireEvent.click(acceptButton());
    await settle();
    expect(bridge.callsOf('save_protocol_acceptance')).toEqual([
      { hardwareId: '', durationSec: 10, scrolledToBottom: false },
    ]);
  });

  it('alerts a failed save and keeps the dialog', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = await openGate({ save_protocol_acceptance: reject('IO 错误：Permission denied (os error 13)') });
    await advance(10000);
    fireEvent.click(acceptButton());
    await settle();
    expect(alert).toHaveBeenCalledWith('保存协议状态失败：IO 错误：Permission denied (os error 13)');
    expect(bridge.callsOf('report_protocol_acceptance')).toEqual([]);
    expect(screen.getByText('Vintaro 用户服务协议')).toBeTruthy();
    expect(acceptButton().disabled).toBe(false);
    expect(shownPage()).toBeNull();
  });
});

describe('rejecting', () => {
  it('does nothing when the confirmation is declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const bridge = await openGate({ 'plugin:process|exit': null });
    fireEvent.click(rejectButton());
    await settle();
    expect(confirm).toHaveBeenCalledWith('不同意协议将退出安装，确定吗？');
    expect(bridge.callsOf('plugin:process|exit')).toEqual([]);
  });

  it('exits with code 0 once confirmed', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    const bridge = await openGate({ 'plugin:process|exit': pending() });
    fireEvent.click(rejectButton());
    await settle();
    expect(bridge.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]);
    expect(close).not.toHaveBeenCalled();
  });

  it('closes the window when the exit request fails', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    await openGate({ 'plugin:process|exit': reject('not allowed') });
    fireEvent.click(rejectButton());
    await settle();
    expect(close).toHaveBeenCalledTimes(1);
  });
});
