import { describe, expect, it, vi } from 'vitest';
import { Channel, downloadAndInstall, invoke, listen, ready } from '../src/bridge/index.js';
import { installFakeBridge, reject } from './fake_bridge.js';

// The add-on names and arguments are checked where they are used: against the shell's grants in
// native_contract.test.js, and by the page tests that answer them.
describe('add-on helpers', () => {
  it('downloadAndInstall passes a channel as onEvent and forwards its messages', async () => {
    let finish;
    const bridge = installFakeBridge({
      commands: { 'plugin:updater|download_and_install': () => new Promise((r) => (finish = r)) },
    });
    const progress = vi.fn();
    const done = downloadAndInstall({ version: '1.2.0' }, progress);

    const [{ onEvent }] = bridge.callsOf('plugin:updater|download_and_install');
    expect(onEvent).toMatch(/^__CHANNEL__:\d+$/);
    bridge.send(onEvent, { event: 'Started', data: { contentLength: 10 } });
    bridge.send(onEvent, { event: 'Progress', data: { chunkLength: 4 } });
    finish(null);
    await expect(done).resolves.toBeNull();
    expect(progress.mock.calls.map(([m]) => m.event)).toEqual(['Started', 'Progress']);
  });
});

describe('invoke', () => {
  it('rejects with the error exactly as the core sent it', async () => {
    installFakeBridge({ commands: { get_hardware_id: reject('IO 错误：denied') } });
    await expect(invoke('get_hardware_id')).rejects.toBe('IO 错误：denied');
  });

  it('turns a host that throws into a rejection', async () => {
    const bridge = installFakeBridge();
    bridge.host.invoke = () => {
      throw new Error('gone');
    };
    await expect(invoke('x')).rejects.toThrow('gone');
  });

  it('replaces channel arguments by their text', async () => {
    const bridge = installFakeBridge({ commands: { support_chat: null } });
    const channel = new Channel(() => {});
    await invoke('support_chat', { onEvent: channel, text: 'hi' });
    expect(bridge.callsOf('support_chat')).toEqual([{ onEvent: channel.id, text: 'hi' }]);
  });

  it('rejects when the page runs without the native shell', async () => {
    await expect(invoke('get_hardware_id')).rejects.toBe('native bridge unavailable');
    await expect(downloadAndInstall({}, () => {})).rejects.toBe('native bridge unavailable');
    expect(listen('locate-ping', () => {})).toBeTypeOf('function');
  });
});

describe('events', () => {
  it('delivers payloads until unlistened', () => {
    const bridge = installFakeBridge();
    ready();
    const handler = vi.fn();
    const unlisten = listen('locate-ping', handler);
    bridge.emit('locate-ping', { n: 1 });
    unlisten();
    bridge.emit('locate-ping', { n: 2 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: 'locate-ping', payload: { n: 1 } });
  });

  it('tells the shell it is ready only once per host', () => {
    const first = installFakeBridge();
    ready();
    ready();
    expect(first.readyCalls).toBe(1);
    const second = installFakeBridge();
    ready();
    expect(second.readyCalls).toBe(1);
  });
});
