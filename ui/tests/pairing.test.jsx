import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MAKER_WEB_HOST } from '../src/lib/site.js';
import { pending, reject } from './fake_bridge.js';
import Pairing, { PAIR_POLL_MS, pairUrl } from '../src/pages/Pairing.jsx';
import { advance, settle } from './helpers.jsx';
import { navigatedTo, renderPage } from './page_helpers.jsx';

// The real QR code, with the values it was asked to encode kept for the tests.
const qrValues = vi.hoisted(() => []);
vi.mock('qrcode.react', async (importOriginal) => {
  const actual = await importOriginal();
  return {
    ...actual,
    QRCodeSVG: (props) => {
      qrValues.push(props.value);
      return <actual.QRCodeSVG {...props} />;
    },
  };
});

const SESSION = { pair_code: '482913', poll_token: 'poll-1', expires_in_sec: 300 };

async function open(commands) {
  return renderPage(<Pairing />, {
    route: '/pairing',
    commands: { pair_create_session: SESSION, pair_poll_status: { status: 'pending', device_id: null }, ...commands },
  });
}

const countdown = () => screen.getByTestId('pair-countdown');
const code = () => screen.queryByTestId('pair-code')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  qrValues.length = 0;
});

describe('pairing code', () => {
  it('shows the code, its QR code and the countdown', async () => {
    const first = await open({ pair_create_session: pending() });
    expect(screen.getByText('正在获取配对码…')).toBeTruthy();
    first.unmount();
    first.bridge.uninstall();

    await open();
    expect(code()).toBe('482913');
    expect(qrValues.at(-1)).toBe(`https://${MAKER_WEB_HOST}/pair?code=482913`);
    const qr = screen.getByTestId('pair-qr').querySelector('svg');
    expect(qr.getAttribute('width')).toBe('168');
    expect(countdown().textContent).toBe('等待家人批准中 · 配对码 05:00 后过期');
    expect(screen.getByText('用手机 Vintaro APP 扫一扫，免输码直接绑定')).toBeTruthy();
    expect(
      screen.getByText(`让家人打开手机扫码，或在浏览器打开 ${MAKER_WEB_HOST}/portal`, { exact: false }),
    ).toBeTruthy();
    expect(screen.getByText('输入下面 6 位配对码批准，这台电脑就开始工作了。', { exact: false })).toBeTruthy();
    expect(screen.getByRole('button', { name: '配对是什么意思、安全吗？问问pimsel' })).toBeTruthy();
  });

  it.each([
    ['missing', undefined, '10:00'],
    ['0', 0, '10:00'],
    ['fractional', 1.5, '10:00'],
    ['59 s', 59, '00:59'],
  ])('a lifetime that is %s counts from %s', async (_name, expires, shown) => {
    await open({ pair_create_session: { ...SESSION, expires_in_sec: expires } });
    expect(countdown().textContent).toContain(shown);
  });

  it('encodes the code into the address, whatever its length or characters', () => {
    expect(pairUrl('12 34&x=#')).toBe(`https://${MAKER_WEB_HOST}/pair?code=12%2034%26x%3D%23`);
  });

  it('shows a code of another length as it is', async () => {
    await open({ pair_create_session: { ...SESSION, pair_code: 'AB12CD34' } });
    expect(code()).toBe('AB12CD34');
    expect(qrValues.at(-1)).toBe(`https://${MAKER_WEB_HOST}/pair?code=AB12CD34`);
  });

  it('falls back to the numeric code when the QR code cannot be drawn', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const long = '7'.repeat(3000);
    await open({ pair_create_session: { ...SESSION, pair_code: long } });
    expect(code()).toBe(long);
    expect(screen.queryByTestId('pair-qr')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[pairing] qrcode render failed, fallback to numeric code:', expect.any(Error));
    expect(countdown().textContent).toContain('05:00');
  });
});

describe('countdown', () => {
  it('drops every second and turns to the warning colour under a minute', async () => {
    await open({ pair_create_session: { ...SESSION, expires_in_sec: 61 } });
    const figures = () => countdown().querySelector('span');
    await advance(1000);
    expect(figures().textContent).toBe('01:00');
    expect(figures().className).not.toContain('text-warning');
    await advance(1000);
    expect(figures().textContent).toBe('00:59');
    expect(figures().className).toContain('text-warning');
  });

  it('expires at its end, stops polling, and starts over on request', async () => {
    const { bridge } = await open({ pair_create_session: { ...SESSION, expires_in_sec: 6 } });
    await advance(5000);
    expect(countdown().textContent).toContain('00:01');
    await advance(1000);
    expect(screen.getByText('配对码已过期')).toBeTruthy();
    expect(code()).toBeNull();
    const polls = bridge.callsOf('pair_poll_status').length;
    await advance(10 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toHaveLength(polls);

    bridge.commands.pair_create_session = { ...SESSION, pair_code: '111222' };
    fireEvent.click(screen.getByRole('button', { name: '点这里重新获取' }));
    await settle();
    expect(code()).toBe('111222');
    expect(bridge.callsOf('pair_create_session')).toHaveLength(2);
  });
});

describe('poll', () => {
  it('asks every 3 s with the poll token and keeps the code while pending', async () => {
    const { bridge } = await open();
    await advance(PAIR_POLL_MS - 1);
    expect(bridge.callsOf('pair_poll_status')).toEqual([]);
    await advance(1);
    await advance(2 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toEqual([
      { pollToken: 'poll-1' },
      { pollToken: 'poll-1' },
      { pollToken: 'poll-1' },
    ]);
    expect(code()).toBe('482913');
  });

  it('goes to the managed home once approved, and stops', async () => {
    const { bridge } = await open({ pair_poll_status: { status: 'approved', device_id: 'dev-9' } });
    await advance(PAIR_POLL_MS);
    expect(navigatedTo()).toBe('/managed');
    await advance(10 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toHaveLength(1);
  });

  it.each([
    ['rejected', '主人已拒绝这次配对', '重新获取配对码'],
    ['expired', '配对码已过期', '点这里重新获取'],
  ])('"%s" ends the session', async (status, text, button) => {
    const { bridge } = await open({ pair_poll_status: { status, device_id: null } });
    await advance(PAIR_POLL_MS);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    await advance(10 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toHaveLength(1);
    // the countdown stopped with it
    expect(screen.queryByTestId('pair-countdown')).toBeNull();
  });

  it('logs a failed poll and goes on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer = reject('网络错误: connection refused');
    const { bridge } = await open({ pair_poll_status: () => answer });
    bridge.commands.pair_poll_status = () => answer;
    await advance(PAIR_POLL_MS);
    expect(error).toHaveBeenCalledWith('[pairing] poll failed:', '网络错误: connection refused');
    answer = { status: 'approved', device_id: 'd' };
    await advance(PAIR_POLL_MS);
    expect(navigatedTo()).toBe('/managed');
  });

  it('never starts a poll while the previous one is in flight', async () => {
    const answers = [];
    const { bridge } = await open({ pair_poll_status: () => new Promise((r) => answers.push(r)) });
    await advance(5 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toHaveLength(1);
    answers[0]({ status: 'pending' });
    await advance(PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toHaveLength(2);
  });

  it('drops an answer that arrives after the code expired', async () => {
    const answers = [];
    await open({
      pair_create_session: { ...SESSION, expires_in_sec: 4 },
      pair_poll_status: () => new Promise((r) => answers.push(r)),
    });
    await advance(4000);
    expect(screen.getByText('配对码已过期')).toBeTruthy();
    answers[0]({ status: 'approved', device_id: 'd' });
    await settle();
    expect(navigatedTo()).toBeNull();
  });

  it('stops both timers when the page is left', async () => {
    const { bridge, unmount } = await open();
    unmount();
    await advance(10 * PAIR_POLL_MS);
    expect(bridge.callsOf('pair_poll_status')).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('failures and navigation', () => {
  it.each([
    ['its text', '配对响应不完整', '配对响应不完整'],
    ['a default when it has none', '', '获取配对码失败'],
  ])('a failed session shows %s and a retry', async (_name, error, shown) => {
    const { bridge } = await open({ pair_create_session: reject(error) });
    expect(screen.getByText(shown).className).toContain('callout-danger');
    expect(vi.getTimerCount()).toBe(0);
    bridge.commands.pair_create_session = SESSION;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(screen.getByText('正在获取配对码…')).toBeTruthy();
    await settle();
    expect(code()).toBe('482913');
  });

  it('"← 返回重选" goes back to the work page', async () => {
    await open();
    fireEvent.click(screen.getByText('← 返回重选'));
    expect(navigatedTo()).toBe('/work');
    expect(vi.getTimerCount()).toBe(0);
  });
});
