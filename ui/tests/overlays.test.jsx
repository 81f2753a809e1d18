import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import AppShell from '../src/app/AppShell.jsx';
import { INCOMING_TRANSFER_KEY } from '../src/lib/offer_handoff.js';
import { installFakeBridge, reject } from './fake_bridge.js';
import { advance, emit, held, QUIET_START, settle, wholeText } from './helpers.jsx';
import { shownPage } from './page_markers.jsx';

vi.mock('../src/app/pages.js', () => import('./page_markers.jsx'));

const BANNER = '📍 你的账号正在远程呼叫这台电脑 —— 如果不是你本人操作，请检查账号安全（点击关闭）';
const OFFER = {
  task_id: 'task-7',
  root_label: '照片',
  file_count: 12,
  total_bytes: 2048,
  source_device_name: '书房电脑',
};

async function startAt(hash, commands = {}) {
  window.location.hash = hash;
  const bridge = installFakeBridge({ commands: { ...QUIET_START, ...commands } });
  render(<AppShell />);
  await settle();
  return bridge;
}

const bannerShown = () => screen.queryByText(BANNER) !== null;
const offerShown = () => screen.queryByText('📥 有人给你发来文件') !== null;

beforeEach(() => {
  vi.useFakeTimers();
});

describe('locate banner', () => {
  it('hides 30 s after the latest ping', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'locate-ping', {});
    expect(bannerShown()).toBe(true);
    await advance(29999);
    expect(bannerShown()).toBe(true);
    await advance(1);
    expect(bannerShown()).toBe(false);
  });

  it('restarts its 30 s with each ping', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'locate-ping', {});
    await advance(20000);
    emit(bridge, 'locate-ping', {});
    await advance(29999);
    expect(bannerShown()).toBe(true);
    await advance(1);
    expect(bannerShown()).toBe(false);
  });

  it('hides on click, and a later ping gets its full 30 s', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'locate-ping', {});
    await advance(10000);
    fireEvent.click(screen.getByText(BANNER));
    expect(bannerShown()).toBe(false);
    emit(bridge, 'locate-ping', {});
    await advance(25000);
    expect(bannerShown()).toBe(true);
  });

  it('is a stop for Tab, and Escape there closes it; its text is still announced', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'locate-ping', {});
    const banner = screen.getByRole('alert');
    expect(banner.textContent).toBe(BANNER);
    const stop = screen.getByRole('button', { name: BANNER });
    expect(banner.contains(stop)).toBe(true);
    stop.focus();
    fireEvent.keyDown(stop, { key: 'Escape' });
    expect(bannerShown()).toBe(false);
  });

  it('shows a ping that the shell held back until ready', async () => {
    const bridge = installFakeBridge({ commands: QUIET_START });
    bridge.emit('locate-ping', {});
    render(<AppShell />);
    await settle();
    expect(bannerShown()).toBe(true);
  });
});

describe('incoming-transfer dialog', () => {
  it.each([
    ['#/work', true],
    ['#/settings', true],
    ['#/transfer', false],
    ['#/transfer?from=x', false],
  ])('at %s shown: %s', async (hash, shown) => {
    const bridge = await startAt(hash);
    emit(bridge, 'incoming-transfer', OFFER);
    await settle();
    expect(offerShown()).toBe(shown);
  });

  it.each([
    ['named sender with a count', OFFER, '书房电脑从电脑发给你「照片」（12 个文件），点这接收。'],
    [
      'no sender name',
      { ...OFFER, source_device_name: null },
      '你的管理员从电脑发给你「照片」（12 个文件），点这接收。',
    ],
    ['no count', { ...OFFER, file_count: undefined }, '书房电脑从电脑发给你「照片」，点这接收。'],
    [
      'markup in the label',
      { ...OFFER, root_label: '<img src=x>' },
      '书房电脑从电脑发给你「<img src=x>」（12 个文件），点这接收。',
    ],
  ])('text: %s', async (_name, payload, text) => {
    const bridge = await startAt('#/work');
    emit(bridge, 'incoming-transfer', payload);
    expect(screen.getByText(wholeText(text))).toBeTruthy();
    expect(screen.getByText('确认来源无误再接收；不想收请点拒绝。')).toBeTruthy();
    expect(document.querySelector('[role="dialog"] img')).toBeNull();
  });

  it('isolates the names from the cloud in the sentence', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'incoming-transfer', { ...OFFER, source_device_name: '\u202E书房电脑', root_label: '\u202E照片' });
    const sentence = screen.getByText(wholeText(/点这接收。$/));
    expect([...sentence.querySelectorAll('bdi')].map((b) => b.textContent)).toEqual(['\u202E书房电脑', '\u202E照片']);
    expect(sentence.textContent.replace('\u202E书房电脑', '').replace('\u202E照片', '')).toBe(
      '从电脑发给你「」（12 个文件），点这接收。',
    );
  });

  it('"接收" hands the offer to the transfer page', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('接收'));
    await settle();
    expect(JSON.parse(sessionStorage.getItem('incoming-transfer'))).toEqual(OFFER);
    expect(window.location.hash).toBe('#/transfer');
    expect(shownPage()).toBe('Transfer');
    expect(offerShown()).toBe(false);
  });

  it('"接收" still navigates when session storage refuses', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const bridge = await startAt('#/work');
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('接收'));
    await settle();
    expect(window.location.hash).toBe('#/transfer');
  });

  it('"拒绝" rejects the task and closes', async () => {
    let done;
    const bridge = await startAt('#/work', { linkage_reject: () => new Promise((r) => (done = r)) });
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('拒绝'));
    await settle();
    expect(bridge.callsOf('linkage_reject')).toEqual([{ taskId: 'task-7' }]);
    expect(held(screen.getByText('拒绝中…').closest('button'))).toBe(true);
    done(null);
    await settle();
    expect(offerShown()).toBe(false);
  });

  it('"拒绝" failure alerts and keeps the dialog', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = await startAt('#/work', { linkage_reject: reject('网络错误: timeout') });
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('拒绝'));
    await settle();
    expect(alert).toHaveBeenCalledWith('拒绝失败：网络错误: timeout');
    expect(offerShown()).toBe(true);
    expect(screen.getByText('拒绝').closest('button').disabled).toBe(false);
  });

  it('"忽略" closes without a call', async () => {
    const bridge = await startAt('#/work');
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('忽略'));
    expect(offerShown()).toBe(false);
    expect(bridge.callsOf('linkage_reject')).toEqual([]);
  });

  it('a newer offer replaces the shown one and survives the older rejection', async () => {
    let done;
    const bridge = await startAt('#/work', { linkage_reject: () => new Promise((r) => (done = r)) });
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('拒绝'));
    await settle();
    emit(bridge, 'incoming-transfer', { ...OFFER, task_id: 'task-8', root_label: '文档' });
    expect(screen.getByText(wholeText(/「文档」/))).toBeTruthy();
    expect(screen.queryByText(/「照片」/)).toBeNull();
    expect(screen.getByText('拒绝').closest('button').disabled).toBe(false);
    done(null);
    await settle();
    expect(screen.getByText(wholeText(/「文档」/))).toBeTruthy();
  });
  // An offer was made to the login of its moment. Here the start page asks the login state again
  // (the address went back to "/") while an offer is shown and another handed over, and the core
  // names the login then.
  it.each([
    ['another device bound', false, { logged_in: true, device_id: 'dev-2' }],
    ['logged out', false, { logged_in: false }],
    ['the same login', true, { logged_in: true, device_id: 'dev-1' }],
  ])('the login answered next is %s: the offers stay: %s', async (_name, stays, next) => {
    let login = { logged_in: true, device_id: 'dev-1' };
    const bridge = await startAt('#/', { get_login_state: () => login });
    emit(bridge, 'incoming-transfer', OFFER);
    fireEvent.click(screen.getByText('接收'));
    await settle();
    // handed over to the transfer page (a stand-in here, which leaves it in session storage)
    window.location.hash = '#/work';
    await settle();
    emit(bridge, 'incoming-transfer', { ...OFFER, task_id: 'task-9' });
    expect(offerShown()).toBe(true);
    login = next;
    window.location.hash = '#/';
    await settle();
    expect(bridge.callsOf('get_login_state')).toHaveLength(2);
    expect(offerShown()).toBe(stays);
    expect(sessionStorage.getItem(INCOMING_TRANSFER_KEY) !== null).toBe(stays);
  });
});
