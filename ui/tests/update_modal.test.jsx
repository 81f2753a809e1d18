import { fireEvent, screen } from '@testing-library/react';
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import UpdateModal, { progressText } from '../src/components/UpdateModal.jsx';
import { formatDownloadSize as formatSize } from '../src/lib/format.js';
import { installFakeBridge, pending, reject } from './fake_bridge.js';
import { advance, settle } from './helpers.jsx';
import { renderWithCalls } from './page_helpers.jsx';

const UPDATE = { version: '1.2.0', currentVersion: '1.1.0', date: '2025-03-01', body: '修复若干问题' };

describe('sizes', () => {
  it.each([
    [-1, ''],
    [0, ''],
    [511, '0 KB'],
    [512, '1 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
  ])('%i bytes → %j', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['nothing yet', 0, 0, '准备中'],
    ['no total', 1048575, 0, '1024 KB'],
    ['with total', 1048575, 1048576, '1024 KB / 1.0 MB'],
    ['total before any byte', 0, 2097152, ' / 2.0 MB'],
  ])('progress: %s', (_name, downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });
});

describe('UpdateModal', () => {
  let bridge;
  let finish;
  let fail;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge({
      commands: {
        'plugin:updater|download_and_install': () =>
          new Promise((resolve, rejectPromise) => {
            finish = resolve;
            fail = rejectPromise;
          }),
        'plugin:process|restart': reject('restart refused'),
      },
    });
  });

  const channel = () => bridge.callsOf('plugin:updater|download_and_install').at(-1).onEvent;
  const send = (msg) => act(() => bridge.send(channel(), msg));
  const progress = () => screen.getByTestId('update-progress').textContent;

  it('shows the offer and closes on "暂不升级"', () => {
    const onClose = vi.fn();
    renderWithCalls(<UpdateModal update={UPDATE} onClose={onClose} />);
    expect(screen.getByText('发现新版本 v1.2.0')).toBeTruthy();
    expect(screen.getByText('发布于 2025-03-01')).toBeTruthy();
    expect(screen.getByText('修复若干问题')).toBeTruthy();
    fireEvent.click(screen.getByText('暂不升级'));
    expect(onClose).toHaveBeenCalled();
    expect(bridge.calls).toEqual([]);
  });

  it('shows release notes as text', () => {
    renderWithCalls(<UpdateModal update={{ version: '2.0.0', body: '<b id="x">bold</b>' }} onClose={() => {}} />);
    expect(screen.getByText('<b id="x">bold</b>')).toBeTruthy();
    expect(document.getElementById('x')).toBeNull();
    expect(screen.queryByText(/发布于/)).toBeNull();
  });

  it('counts the download from the progress events', async () => {
    renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByText('立即升级'));
    await settle();
    expect(screen.getByText('正在下载升级包...')).toBeTruthy();
    expect(progress()).toBe('准备中');
    send({ event: 'Started', data: { contentLength: 2097152 } });
    send({ event: 'Progress', data: { chunkLength: 1048575 } });
    expect(progress()).toBe('1024 KB / 2.0 MB');
    send({ event: 'Progress', data: { chunkLength: 1 } });
    expect(progress()).toBe('1.0 MB / 2.0 MB');
  });

  it('shows the downloaded size alone without a content length', async () => {
    renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByText('立即升级'));
    await settle();
    send({ event: 'Started', data: { contentLength: null } });
    send({ event: 'Progress', data: { chunkLength: 1048576 } });
    expect(progress()).toBe('1.0 MB');
  });

  it('restarts 1,200 ms after installing and ignores a failed restart', async () => {
    renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByText('立即升级'));
    await settle();
    send({ event: 'Finished' });
    finish(null);
    await settle();
    expect(screen.getByText('安装完成，客户端即将自动重启；若未重启请手动关闭后重新打开。')).toBeTruthy();
    await advance(1199);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(0);
    await advance(1);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(screen.getByText(/安装完成/)).toBeTruthy();
  });

  it('offers a retry after a failure, starting the counters again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onClose = vi.fn();
    renderWithCalls(<UpdateModal update={UPDATE} onClose={onClose} />);
    fireEvent.click(screen.getByText('立即升级'));
    await settle();
    send({ event: 'Progress', data: { chunkLength: 4096 } });
    fail('signature mismatch');
    await settle();
    expect(error).toHaveBeenCalledWith('[updater] download/install failed:', 'signature mismatch');
    expect(screen.getByText('下载或安装失败（可能是网络波动），当前版本不受影响，可稍后重试。')).toBeTruthy();

    fireEvent.click(screen.getByText('重试'));
    await settle();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toHaveLength(2);
    expect(progress()).toBe('准备中');

    fail('again');
    await settle();
    fireEvent.click(screen.getByText('关闭'));
    expect(onClose).toHaveBeenCalled();
  });

  it('has no close button while downloading', async () => {
    bridge.commands['plugin:updater|download_and_install'] = pending();
    renderWithCalls(<UpdateModal update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByText('立即升级'));
    await settle();
    expect(screen.queryAllByRole('button')).toEqual([]);
  });
});
