// The shell's page script (src/bridge/host_script.js) run against a fake native port that
// answers as the shell does: a text, "+" and the value's JSON or "-" and the error's, which the
// engine hands to the page as the message of the port promise's rejection.
import { describe, expect, it } from 'vitest';
import source from '../src/bridge/host_script.js?raw';

const KEY = 'k-test';

// Runs the script in a window of its own; `answer(header, args)` gives the shell's text for each
// message (or a promise of it), or a promise of something else, which stands for what the engine
// itself gives; every message text is kept in `sent`.
function install({ protocol = 'kestrune:', answer = () => '+null', port: given, extra = {} } = {}) {
  const sent = [];
  const port =
    given !== undefined
      ? given
      : {
          postMessage(text) {
            sent.push(text);
            const [header, args] = text.split('\n');
            const reply = answer(JSON.parse(header), args === undefined ? undefined : JSON.parse(args));
            return Promise.resolve(reply).then((r) => (typeof r === 'string' ? Promise.reject(new Error(r)) : r));
          },
        };
  const win = { webkit: { messageHandlers: { kestrune: port } }, ...extra };
  run(win, protocol);
  return { win, sent, host: win.__KESTRUNE__, receiver: win.__KESTRUNE_RECEIVER__ };
}

function run(win, protocol = 'kestrune:') {
  const location = { protocol, href: 'kestrune://localhost/index.html#/service/x' };
  new Function('window', 'location', source.replace('__KESTRUNE_BRIDGE_KEY__', KEY))(win, location);
}

const settled = (p) =>
  p.then(
    (value) => ['ok', value],
    (error) => ['error', error],
  );

describe('the page script', () => {
  it('installs only on our own scheme, once, and only with a port', () => {
    expect(install({ protocol: 'https:' }).host).toBeUndefined();
    expect(install({ port: null }).host).toBeUndefined();
    const { win, host } = install();
    expect(Object.keys(win)).toEqual(['webkit']);
    run(win);
    expect(win.__KESTRUNE__).toBe(host);
    expect(() => {
      win.__KESTRUNE__ = {};
    }).toThrow();
  });

  it('sends the key with every message, the header on a line of its own', async () => {
    const { host, sent } = install({ answer: () => '+"v"' });
    await expect(host.invoke('get_device_name', { a: 1 })).resolves.toBe('v');
    host.ready();
    expect(sent).toEqual([
      `{"kind":"invoke","key":"${KEY}","id":1,"cmd":"get_device_name"}\n{"a":1}`,
      `{"kind":"ready","key":"${KEY}"}`,
    ]);
  });

  it.each([
    ['a value', '+{"x":[1]}', ['ok', { x: [1] }]],
    ['an error', '-"Command x not found"', ['error', 'Command x not found']],
    ['unreadable JSON', '+{', ['error', expect.stringMatching(/^SyntaxError/)]],
    // What the engine gives by itself: its reply of undefined when the shell let go of the
    // message unanswered, a value, its refusal, a failure.
    ['no answer', () => Promise.resolve(undefined), ['error', 'no answer from the shell']],
    ['a value of the engine', () => Promise.resolve(42), ['error', 'no answer from the shell']],
    [
      'a refusal without a message',
      () => Promise.reject(new DOMException('', 'InvalidAccessError')),
      ['error', 'InvalidAccessError'],
    ],
    ['a failed port promise', () => Promise.reject(new Error('gone')), ['error', 'gone']],
  ])('answers the call with %s', async (_name, reply, outcome) => {
    const { host } = install({ answer: typeof reply === 'function' ? reply : () => reply });
    expect(await settled(host.invoke('x'))).toEqual(outcome);
    expect(host.pending()).toEqual({ calls: 0, channels: 0 });
  });

  it('rejects a call it cannot send and keeps nothing pending', async () => {
    const throwing = install({
      port: {
        postMessage() {
          throw new Error('port closed');
        },
      },
    });
    expect(await settled(throwing.host.invoke('x'))).toEqual(['error', 'Error: port closed']);
    expect(throwing.host.pending()).toEqual({ calls: 0, channels: 0 });
    const { host, sent } = install();
    const channel = host.channel(() => {});
    expect(await settled(host.invoke('x', { n: 1n, onEvent: channel }))).toEqual([
      'error',
      expect.stringMatching(/BigInt/),
    ]);
    expect(sent).toEqual([]);
    // The channel was not taken by the call that could not be sent.
    expect(host.pending()).toEqual({ calls: 0, channels: 1 });
  });

  it('gives a channel to the first call that names it and releases it with the answer', async () => {
    let finish;
    const { host, receiver } = install({
      answer: (header) => (header.cmd === 'stream' ? new Promise((r) => (finish = r)) : '+null'),
    });
    const got = [];
    const channel = host.channel((m) => got.push(m));
    expect(channel).toMatch(/^__CHANNEL__:\d+$/);
    const id = Number(channel.split(':')[1]);
    const first = host.invoke('stream', { onEvent: channel });
    expect(await settled(host.invoke('other', { onEvent: channel }))).toEqual([
      'error',
      `${channel} belongs to another call`,
    ]);
    // Only messages of the owning call reach it; call ids count from 1, the second call was 2.
    receiver.channel(2, id, '"not mine"');
    receiver.channel(1, id, '{"delta":"a"}');
    expect(host.pending()).toEqual({ calls: 1, channels: 1 });
    finish('+null');
    await first;
    receiver.channel(1, id, '"after the answer"');
    expect(got).toEqual([{ delta: 'a' }]);
    expect(host.pending()).toEqual({ calls: 0, channels: 0 });
  });

  it("sends this frame's new windows to the shell and hands the page none", () => {
    const { win, sent } = install();
    expect(win.open('https://pay.example/c?o=1', '_blank', 'noopener,noreferrer')).toBeNull();
    expect(win.open('/index.html')).toBeNull();
    expect(win.open('http://[bad')).toBeNull();
    expect(sent.map((text) => JSON.parse(text))).toEqual([
      { kind: 'open', key: KEY, url: 'https://pay.example/c?o=1' },
      { kind: 'open', key: KEY, url: 'kestrune://localhost/index.html' },
      { kind: 'open', key: KEY, url: 'http://[bad' },
    ]);
    // The page cannot put the engine's own window.open back.
    expect(() => {
      win.open = () => 'a window';
    }).toThrow();
  });

  it.each([
    ['a link to a new window', 'click', { button: 0 }, '_blank', true],
    ['its target in capitals', 'click', { button: 0 }, '_BLANK', true],
    ['a middle click', 'auxclick', { button: 1 }, null, true],
    ['a click with Ctrl', 'click', { button: 0, ctrlKey: true }, null, true],
    ['a click with Shift', 'click', { button: 0, shiftKey: true }, null, true],
    ['a plain link', 'click', { button: 0 }, null, false],
    ['a link into this window', 'click', { button: 0 }, '_self', false],
    ['a right click', 'auxclick', { button: 2 }, '_blank', false],
    ['a link whose click the page prevents', 'click', { button: 0, prevent: true }, '_blank', false],
  ])('opens %s outside', async (_name, type, { prevent, ...fields }, target, opens) => {
    const handlers = {};
    const listen = (name, fn, capture) => (handlers[name] = capture === true ? fn : undefined);
    const { sent } = install({ extra: { addEventListener: listen } });
    const link = { href: 'https://example.test/pricing', getAttribute: (a) => (a === 'target' ? target : null) };
    const event = {
      defaultPrevented: false,
      ctrlKey: false,
      shiftKey: false,
      metaKey: false,
      ...fields,
      target: { closest: (selector) => (selector === 'a[href]' ? link : null) },
    };
    handlers[type](event);
    // The page's own handlers run after the script's, which sees the event first.
    if (prevent) event.defaultPrevented = true;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent).toEqual(opens ? [JSON.stringify({ kind: 'open', key: KEY, url: link.href })] : []);
  });

  it('hands events to their listeners until they unlisten, past one that throws', () => {
    const { host, receiver } = install();
    const got = [];
    host.listen('tick', () => {
      throw new Error('listener bug');
    });
    const unlisten = host.listen('tick', (e) => got.push(e));
    const error = console.error;
    console.error = () => {};
    try {
      receiver.event('tick', '{"n":1}');
      unlisten();
      receiver.event('tick', '{"n":2}');
      receiver.event('other', '{}');
    } finally {
      console.error = error;
    }
    expect(got).toEqual([{ event: 'tick', payload: { n: 1 } }]);
  });
});
