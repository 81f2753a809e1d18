import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MAKER_WEB_HOST } from '../src/lib/site.js';
import { pending, reject } from './fake_bridge.js';
import BoundConflict, { captchaSrc, SEND_COOLDOWN_SEC } from '../src/pages/BoundConflict.jsx';
import { advance, held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

// A picture code whose markup must never become part of the page.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg"><text>AB#1</text><script>alert(1)</script></svg>';
const CAPTCHA = { captcha_id: 'cap-1', svg: SVG };

async function open(commands = {}) {
  return renderPage(<BoundConflict />, { route: '/bound-conflict', commands: { fetch_captcha: CAPTCHA, ...commands } });
}

async function openForm(commands) {
  const opened = await open(commands);
  fireEvent.click(screen.getByRole('button', { name: '我是机主，申请强制解绑' }));
  await settle();
  return opened;
}

const input = (placeholder) => screen.getByPlaceholderText(placeholder);
const type = (placeholder, value) => fireEvent.change(input(placeholder), { target: { value } });
const button = (name) => screen.getByRole('button', { name });
const sendButton = () => screen.getByText(/^(获取验证码|发送中\.\.\.|\d+s)$/);
const submitButton = () => screen.getByText(/^(验证身份并强制解绑|验证解绑中\.\.\.)$/);

beforeEach(() => {
  vi.useFakeTimers();
});

describe('conflict notice', () => {
  it('explains the conflict with the portal address', async () => {
    await open();
    expect(screen.getByText('无法登录到这台设备')).toBeTruthy();
    expect(
      screen.getByText(
        `这台设备已绑定到另一个 Vintaro 账号。 可先由原账号在手机 APP 或网页后台（${MAKER_WEB_HOST}/portal）解绑； 如果你是这台设备的机主，也可以短信验证身份后强制解绑（原账号会立刻收到告警）。`,
      ),
    ).toBeTruthy();
  });

  it.each([
    ['logging out', null],
    ['a failed logout too', reject('x')],
  ])('"返回登录" goes to the login route after %s', async (_name, answer) => {
    const { bridge } = await open({ logout: answer });
    fireEvent.click(button('返回登录'));
    await settle();
    expect(bridge.callsOf('logout')).toEqual([undefined]);
    expect(navigatedTo()).toBe('/login');
  });
});

describe('picture code', () => {
  it('is fetched when the form opens and shown only as an image', async () => {
    const { bridge } = await openForm();
    expect(bridge.callsOf('fetch_captcha')).toHaveLength(1);
    const img = screen.getByAltText('图形验证码');
    expect(img.getAttribute('src')).toBe('data:image/svg+xml;utf8,' + encodeURIComponent(SVG));
    expect(captchaSrc(SVG).startsWith('data:image/svg+xml;utf8,%3Csvg')).toBe(true);
    expect(document.querySelector('svg, script')).toBeNull();
  });

  it('a click clears the typed characters and fetches another', async () => {
    const { bridge } = await openForm();
    type('右图字符', ' ab1 ');
    expect(input('右图字符').value).toBe('ab1');
    bridge.commands.fetch_captcha = pending();
    fireEvent.click(screen.getByTitle('看不清？点击换一张'));
    expect(input('右图字符').value).toBe('');
    expect(bridge.callsOf('fetch_captcha')).toHaveLength(2);
    expect(screen.getByTitle('看不清？点击换一张').textContent).toBe('加载中…');
  });

  it('a failed fetch shows no picture', async () => {
    await openForm({ fetch_captcha: reject('图形验证码响应不完整') });
    expect(screen.queryByAltText('图形验证码')).toBeNull();
    expect(screen.getByTitle('看不清？点击换一张').textContent).toBe('加载中…');
  });
});

describe('validation', () => {
  it.each([
    ['eleven digits beginning with 1', '13800138000', true],
    ['ten digits', '1380013800', false],
    ['not beginning with 1', '23800138000', false],
    ['separators removed as typed', '138-0013 8000', true],
    ['digits past eleven dropped', '138001380001234', true],
  ])('phone: %s', async (_name, phone, valid) => {
    await openForm();
    type('机主手机号', phone);
    expect(input('机主手机号').value).toMatch(/^\d{0,11}$/);
    expect(sendButton().disabled).toBe(!valid);
    type('短信验证码', '1234');
    expect(submitButton().disabled).toBe(!valid);
  });

  it.each([
    ['3 digits', '123', false],
    ['4 digits', '1234', true],
    ['6 digits', '123456', true],
    ['letters removed, 7th digit dropped', 'a1b2c3d4567', true],
  ])('SMS code: %s', async (_name, code, valid) => {
    await openForm();
    type('机主手机号', '13800138000');
    type('短信验证码', code);
    expect(input('短信验证码').value).toMatch(/^\d{0,6}$/);
    expect(submitButton().disabled).toBe(!valid);
  });
});

describe('sending the SMS code', () => {
  it('asks for the picture characters first', async () => {
    const { bridge } = await openForm({ sms_send_code: null });
    type('机主手机号', '13800138000');
    fireEvent.click(sendButton());
    expect(screen.getByText('请先填写右边图片里的字符')).toBeTruthy();
    expect(bridge.callsOf('sms_send_code')).toEqual([]);
  });

  it('sends, then counts down 60 s before the next send', async () => {
    let answer;
    const { bridge } = await openForm({ sms_send_code: () => new Promise((r) => (answer = r)) });
    type('机主手机号', '13800138000');
    type('右图字符', 'AB1');
    fireEvent.click(sendButton());
    expect(sendButton().textContent).toBe('发送中...');
    expect(held(sendButton())).toBe(true);
    expect(bridge.callsOf('sms_send_code')).toEqual([{ phone: '13800138000', captchaId: 'cap-1', captchaCode: 'AB1' }]);
    answer(null);
    await settle();
    expect(screen.getByText('验证码已发送，请注意查收短信').className).toContain('text-success');
    expect(sendButton().textContent).toBe(SEND_COOLDOWN_SEC + 's');
    await advance(59000);
    expect(sendButton().textContent).toBe('1s');
    expect(sendButton().disabled).toBe(true);
    await advance(1000);
    expect(sendButton().textContent).toBe('获取验证码');
    expect(sendButton().disabled).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sends an empty picture id when no picture was loaded, and shows a failure', async () => {
    const { bridge } = await openForm({ fetch_captcha: reject('x'), sms_send_code: reject('图形验证码错误') });
    type('机主手机号', '13800138000');
    type('右图字符', 'zz');
    fireEvent.click(sendButton());
    await settle();
    expect(bridge.callsOf('sms_send_code')[0].captchaId).toBe('');
    expect(screen.getByText('图形验证码错误').className).toContain('text-danger');
    expect(sendButton().disabled).toBe(false);
  });

  it('keeps the cooldown when the form is closed and reopened, and stops it when the page is left', async () => {
    const { unmount } = await openForm({ sms_send_code: null });
    type('机主手机号', '13800138000');
    type('右图字符', 'AB1');
    fireEvent.click(sendButton());
    await settle();
    fireEvent.click(button('返回'));
    await advance(10000);
    fireEvent.click(button('我是机主，申请强制解绑'));
    await settle();
    expect(sendButton().textContent).toBe('50s');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('forced unbind', () => {
  it('appeals, applies the account type and starts over', async () => {
    const { bridge } = await openForm({
      appeal_and_rebind: { account_id: 'a', device_id: 'd', is_new_account: false, account_type: 'business' },
    });
    type('机主手机号', ' 13800138000');
    type('短信验证码', '654321');
    fireEvent.click(submitButton());
    expect(submitButton().textContent).toBe('验证解绑中...');
    await settle();
    expect(bridge.callsOf('appeal_and_rebind')).toEqual([{ phone: '13800138000', code: '654321' }]);
    expect(document.documentElement.getAttribute('data-brand')).toBe('business');
    expect(navigatedTo()).toBe('/');
  });

  it('shows a failure and lets the owner try again', async () => {
    await openForm({ appeal_and_rebind: reject('验证码错误或已过期') });
    type('机主手机号', '13800138000');
    type('短信验证码', '1234');
    fireEvent.click(submitButton());
    await settle();
    expect(screen.getByText('验证码错误或已过期')).toBeTruthy();
    expect(submitButton().disabled).toBe(false);
    expect(navigatedTo()).toBeNull();
  });

  // The owner presses "返回" while the call runs: the page still takes its answer.
  it.each([
    [
      'an appeal that succeeds goes on to the start route',
      'appeal_and_rebind',
      { account_id: 'a', device_id: 'd', account_type: 'home' },
      null,
      '/',
    ],
    ['a refused appeal opens the form again with its error', 'appeal_and_rebind', null, '验证码错误或已过期', null],
    [
      'a sent code opens the form again with its notice and cooldown',
      'sms_send_code',
      null,
      '验证码已发送，请注意查收短信',
      null,
    ],
  ])('after "返回": %s', async (_name, command, value, shown, to) => {
    const answer = deferred();
    const { bridge } = await openForm({ [command]: () => answer.promise, logout: null });
    type('机主手机号', '13800138000');
    type('右图字符', 'AB1');
    type('短信验证码', '123456');
    fireEvent.click(command === 'sms_send_code' ? sendButton() : submitButton());
    fireEvent.click(button('返回'));
    expect(screen.getByText('无法登录到这台设备')).toBeTruthy();
    if (shown === '验证码错误或已过期') answer.reject(shown);
    else answer.resolve(value);
    await settle();
    expect(navigatedTo()).toBe(to);
    if (shown) {
      expect(screen.getByText('机主身份验证（短信）')).toBeTruthy();
      expect(screen.getByText(shown)).toBeTruthy();
    }
    if (command === 'sms_send_code') expect(sendButton().textContent).toBe(SEND_COOLDOWN_SEC + 's');
    expect(bridge.callsOf(command)).toHaveLength(1);
    expect(bridge.callsOf('logout')).toEqual([]);
  });

  it('holds "返回登录" while an appeal runs: its logout would remove the binding the appeal makes', async () => {
    const answer = deferred();
    const { bridge } = await openForm({ appeal_and_rebind: () => answer.promise, logout: null });
    type('机主手机号', '13800138000');
    type('短信验证码', '123456');
    fireEvent.click(submitButton());
    fireEvent.click(button('返回'));
    expect(held(button('返回登录'))).toBe(true);
    fireEvent.click(button('返回登录'));
    await settle();
    expect(bridge.callsOf('logout')).toEqual([]);
    answer.resolve({ account_id: 'a', device_id: 'd', account_type: null });
    await settle();
    expect(navigatedTo()).toBe('/');
    expect(bridge.callsOf('logout')).toEqual([]);
  });

  it('"返回" closes the form', async () => {
    await openForm();
    expect(screen.getByText('解绑会通知原账号；恶意申诉会被记录并可能被封禁')).toBeTruthy();
    fireEvent.click(button('返回'));
    expect(screen.queryByText('机主身份验证（短信）')).toBeNull();
    expect(screen.getByText('无法登录到这台设备')).toBeTruthy();
  });
});
