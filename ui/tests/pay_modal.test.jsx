import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, pending, reject } from './fake_bridge.js';
import PayModal, { discountText, isCheckoutUrl, suggestTopup } from '../src/components/PayModal.jsx';
import { advance, held, settle } from './helpers.jsx';
import { createAppCalls } from '../src/lib/app_calls.js';
import { deferred, renderWithCalls } from './page_helpers.jsx';

const PAY_URL = 'https://pay.example.test/checkout?o=1';
const overview = (spendable, extra = {}) => ({ balance: spendable, spendable, tier_name: '', discount: 0, ...extra });

// Renders the dialog; `balances` are the answers of successive overview reads (the
// last one repeats), `purchases` the answers of successive purchases ({thrown} rejects).
// `calls` is the store of the app's calls (a fresh one by default).
async function openPay({
  amount = 120,
  balances = [overview(35)],
  purchases = null,
  commands = {},
  props = {},
  calls = createAppCalls(),
} = {}) {
  const queue = [...balances];
  const bridge = installFakeBridge({
    commands: {
      get_billing_overview: () => (queue.length > 1 ? queue.shift() : queue[0]),
      create_topup: {
        order_id: 'o1',
        out_trade_no: 't1',
        amount: 100,
        status: 'pending',
        pay_url: PAY_URL,
        error: null,
      },
      ...commands,
    },
  });
  const buys = purchases && [...purchases];
  const purchase = purchases
    ? vi.fn(() => {
        const answer = buys.length > 1 ? buys.shift() : buys[0];
        return answer?.thrown ? Promise.reject(answer.thrown) : Promise.resolve(answer);
      })
    : null;
  const onSuccess = vi.fn();
  const onClose = vi.fn();
  const open = vi.spyOn(window, 'open').mockImplementation(() => null);
  const view = renderWithCalls(
    <PayModal
      title="开通家庭守护版 · 年付"
      amount={amount}
      purchase={purchase}
      pays="home_guard"
      note="套餐说明"
      onSuccess={onSuccess}
      onClose={onClose}
      {...props}
    />,
    calls,
  );
  await settle();
  return {
    bridge,
    purchase,
    onSuccess,
    onClose,
    open,
    calls,
    unmount: view.unmount,
    setBalances: (b) => queue.splice(0, queue.length, ...b),
  };
}

const OK = { ok: true, insufficient_balance: false, detail: '', data: { renewed: false } };
const SHORT = { ok: false, insufficient_balance: true, detail: '余额不足，还差 ¥85', data: null };
const button = (name) => screen.getByRole('button', { name });
const chips = () =>
  [...document.querySelectorAll('.chip')].map((c) => [c.textContent, c.className.includes('chip-on')]);

beforeEach(() => {
  vi.useFakeTimers();
});

describe('suggested top-up', () => {
  it.each([
    [120, 35, 100],
    [260, 0, 260],
    [null, 35, 50],
    [120, null, 50],
    [30, 0, 30],
    [30.2, 0, 50], // a shortfall of 30.2 rounds up to 31
    [100, 200, 50],
    [200, 0, 200],
  ])('amount %s with %s spendable → %i', (amount, spendable, suggestion) => {
    expect(suggestTopup(amount, spendable)).toBe(suggestion);
  });
});

describe('helpers', () => {
  it.each([
    [overview(0, { discount: 0.85, tier_name: '金卡' }), '金卡 · 8.5 折'],
    [overview(0, { discount: 0.8 }), '8 折'],
    [overview(0, { discount: 1 }), null],
    [overview(0, { discount: 0 }), null],
    [null, null],
  ])('discount of %j is %s', (ov, text) => {
    expect(discountText(ov)).toBe(text);
  });

  it.each([
    [PAY_URL, true],
    ['http://pay.example.test/x', false],
    ['javascript:alert(1)', false],
    ['kestrune://localhost/index.html', false],
    ['', false],
    [null, false],
  ])('checkout address %s opens: %s', (url, opens) => {
    expect(isCheckoutUrl(url)).toBe(opens);
  });
});

describe('confirm step', () => {
  it('shows the amount, the balance once known, the discount and the note', async () => {
    const answer = deferred();
    await openPay({ purchases: [OK], commands: { get_billing_overview: () => answer.promise } });
    expect(screen.getByText('¥120')).toBeTruthy();
    expect(screen.getByText('查询中…')).toBeTruthy();
    answer.resolve(overview(35.5, { discount: 0.9, tier_name: '银卡' }));
    await settle();
    expect(screen.getByText('¥35.5')).toBeTruthy();
    expect(screen.getByText('银卡 · 9 折')).toBeTruthy();
    expect(screen.getByText('套餐说明')).toBeTruthy();
  });

  it('without an amount defers to the server price', async () => {
    await openPay({ amount: null, purchases: [OK] });
    expect(screen.getByText('以服务端计价为准')).toBeTruthy();
  });

  it('pays and reports success with the data', async () => {
    const { purchase, onSuccess } = await openPay({ purchases: [OK] });
    fireEvent.click(button('确认支付'));
    await settle();
    expect(purchase).toHaveBeenCalledTimes(1);
    expect(screen.getByText('✓ 支付成功')).toBeTruthy();
    expect(onSuccess).toHaveBeenCalledWith({ renewed: false });
  });

  it.each([
    ['an outcome without detail', { ok: false, insufficient_balance: false, detail: '', data: null }, '支付失败'],
    ['an outcome with detail', { ok: false, insufficient_balance: false, detail: '订单冲突', data: null }, '订单冲突'],
    ['a thrown error', { thrown: '服务端错误 500' }, '服务端错误 500'],
  ])('%s leads to the error step and back', async (_name, answer, text) => {
    const { onSuccess } = await openPay({ purchases: [answer] });
    fireEvent.click(button('确认支付'));
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(onSuccess).not.toHaveBeenCalled();
    fireEvent.click(button('返回重试'));
    expect(button('确认支付')).toBeTruthy();
  });

  it('closes on the backdrop but not on the dialog', async () => {
    const { onClose } = await openPay({ purchases: [OK] });
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.modal-overlay'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

// Money moves on the answer: the dialog stays until it has come, and an answer that comes after
// the dialog has gone with its page is shown by the next one.
describe('while a call runs', () => {
  it.each([
    ['the purchase', '确认支付', { purchases: [new Promise(() => {})] }, '支付中…'],
    ['the order', '去充值', { amount: null, commands: { create_topup: pending() } }, '创建订单…'],
  ])('%s: 取消, Escape and the backdrop leave the dialog open', async (_name, press, options, running) => {
    const { onClose } = await openPay(options);
    fireEvent.click(button(press));
    await settle();
    expect(button(running)).toBeTruthy();
    const cancel = button('取消');
    expect(held(cancel)).toBe(true);
    fireEvent.click(cancel);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    fireEvent.click(document.querySelector('.modal-overlay'));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a purchase answered after the dialog has gone is shown by the next dialog, bought once', async () => {
    const answer = deferred();
    const first = await openPay({ purchases: [answer.promise] });
    fireEvent.click(button('确认支付'));
    first.unmount();
    answer.resolve(OK);
    await settle();
    const second = await openPay({ purchases: [OK], calls: first.calls });
    expect(screen.getByText('✓ 支付成功')).toBeTruthy();
    expect(second.onSuccess).toHaveBeenCalledWith({ renewed: false });
    expect(first.onSuccess).not.toHaveBeenCalled();
    expect([first.purchase.mock.calls.length, second.purchase.mock.calls.length]).toEqual([1, 0]);
  });

  it('a dialog opened while the purchase runs shows it running', async () => {
    const first = await openPay({ purchases: [new Promise(() => {})] });
    fireEvent.click(button('确认支付'));
    first.unmount();
    const second = await openPay({ purchases: [OK], calls: first.calls });
    expect(held(button('支付中…'))).toBe(true);
    fireEvent.click(button('支付中…'));
    expect(second.purchase).not.toHaveBeenCalled();
  });

  it('an order answered after the dialog has gone opens its checkout; the next dialog waits for it', async () => {
    const order = deferred();
    const first = await openPay({ amount: null, commands: { create_topup: () => order.promise } });
    fireEvent.click(button('去充值'));
    first.unmount();
    order.resolve({ order_id: 'o1', pay_url: PAY_URL, error: null });
    await settle();
    expect(first.open.mock.calls).toEqual([[PAY_URL, '_blank', 'noopener,noreferrer']]);
    const second = await openPay({ amount: null, calls: first.calls });
    expect(screen.getByText('等待支付到账…')).toBeTruthy();
    expect(second.bridge.callsOf('create_topup')).toEqual([]);
    expect(second.open).not.toHaveBeenCalled();
  });
});

describe('top-up', () => {
  // Pays, is refused for lack of balance, tops up the suggestion and waits.
  async function toWaiting(options) {
    const ctx = await openPay({ purchases: [SHORT, OK], ...options });
    fireEvent.click(button('确认支付'));
    await settle();
    fireEvent.click(button('去充值'));
    await settle();
    return ctx;
  }

  it('turns a short balance into the top-up step with the suggestion highlighted', async () => {
    await openPay({ purchases: [SHORT] });
    fireEvent.click(button('确认支付'));
    await settle();
    expect(screen.getByText('余额不足，还差 ¥85')).toBeTruthy();
    expect(screen.getByText('选择充值金额（支付宝） · 当前可用 ¥35')).toBeTruthy();
    expect(chips()).toEqual([
      ['¥30', false],
      ['¥50', false],
      ['¥100', true],
      ['¥200', false],
    ]);
    fireEvent.click(button('¥200'));
    expect(chips()[3]).toEqual(['¥200', true]);
    fireEvent.change(screen.getByPlaceholderText('自定义金额（元）'), { target: { value: '88' } });
    expect(chips().some(([, on]) => on)).toBe(false);
  });

  it('starts at the top-up step without a purchase', async () => {
    await openPay({ amount: null });
    expect(screen.getByText('选择充值金额（支付宝） · 当前可用 ¥35')).toBeTruthy();
    expect(chips()[1]).toEqual(['¥50', true]);
  });

  it.each([
    ['0', '请输入有效充值金额'],
    ['-5', '请输入有效充值金额'],
  ])('refuses a custom amount of %s', async (value, text) => {
    const { bridge } = await openPay({ amount: null });
    fireEvent.change(screen.getByPlaceholderText('自定义金额（元）'), { target: { value } });
    fireEvent.click(button('去充值'));
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(bridge.callsOf('create_topup')).toEqual([]);
  });

  it('orders the typed amount, opens the checkout and waits', async () => {
    const { bridge, open } = await openPay({ amount: null });
    fireEvent.change(screen.getByPlaceholderText('自定义金额（元）'), { target: { value: '88.5' } });
    fireEvent.click(button('去充值'));
    await settle();
    expect(bridge.callsOf('create_topup')).toEqual([{ amount: 88.5 }]);
    expect(open).toHaveBeenCalledWith(PAY_URL, '_blank', 'noopener,noreferrer');
    expect(screen.getByText('等待支付到账…')).toBeTruthy();
    fireEvent.click(button('重新打开收银台'));
    expect(open).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no address, with a reason', { pay_url: '', error: '渠道维护中' }, '支付宝下单失败：渠道维护中'],
    ['no address', { pay_url: '' }, '支付宝下单失败，请稍后重试'],
    ['an address that is not https', { pay_url: 'javascript:alert(1)', error: null }, '支付宝下单失败，请稍后重试'],
  ])('%s fails the order', async (_name, order, text) => {
    const { open } = await openPay({ amount: null, commands: { create_topup: order } });
    fireEvent.click(button('去充值'));
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(open).not.toHaveBeenCalled();
    fireEvent.click(button('返回重试'));
    expect(button('去充值')).toBeTruthy();
  });

  it('reads the balance again before ordering when it was not known', async () => {
    const { bridge } = await openPay({ amount: null, balances: [null, overview(12)] });
    fireEvent.click(button('去充值'));
    await settle();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['get_billing_overview', 'get_billing_overview', 'create_topup']);
  });

  it('buys once the balance has risen by more than 0.000001', async () => {
    const { bridge, purchase, onSuccess, setBalances } = await toWaiting({ balances: [overview(10)] });
    setBalances([overview(10.0000005)]);
    await advance(5000);
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(2);
    expect(purchase).toHaveBeenCalledTimes(1);
    setBalances([overview(10.000002)]);
    await advance(5000);
    expect(purchase).toHaveBeenCalledTimes(2);
    expect(onSuccess).toHaveBeenCalledWith({ renewed: false });
    expect(screen.getByText('✓ 支付成功')).toBeTruthy();
    await advance(60000);
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(3);
  });

  it('a plain top-up ends with topped_up', async () => {
    const { onSuccess, setBalances } = await openPay({ amount: null });
    fireEvent.click(button('去充值'));
    await settle();
    setBalances([overview(85)]);
    await advance(5000);
    expect(onSuccess).toHaveBeenCalledWith({ topped_up: true });
  });

  it('stops after 120 polls; "我已支付 · 刷新" checks once more', async () => {
    const { bridge, setBalances, purchase } = await toWaiting();
    await advance(120 * 5000);
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(121);
    expect(screen.getByText('暂未检测到到账')).toBeTruthy();
    await advance(60000);
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(121);
    setBalances([overview(135)]);
    fireEvent.click(button('我已支付 · 刷新'));
    await settle();
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(122);
    expect(purchase).toHaveBeenCalledTimes(2);
    expect(screen.getByText('✓ 支付成功')).toBeTruthy();
  });

  it('the manual refresh resets the count of polls', async () => {
    const { bridge } = await toWaiting();
    await advance(100 * 5000);
    fireEvent.click(button('我已支付 · 刷新'));
    await settle();
    await advance(100 * 5000);
    expect(screen.getByText('等待支付到账…')).toBeTruthy();
    expect(bridge.callsOf('get_billing_overview')).toHaveLength(1 + 100 + 1 + 100);
  });

  it('buys once when a timed and a manual check overlap', async () => {
    const reads = [];
    const { purchase, onSuccess } = await openPay({
      purchases: [SHORT, OK],
      commands: {
        get_billing_overview: () => {
          const d = deferred();
          reads.push(d);
          return d.promise;
        },
      },
    });
    reads.shift().resolve(overview(35)); // the read on opening
    await settle();
    fireEvent.click(button('确认支付'));
    await settle();
    fireEvent.click(button('去充值'));
    await settle();
    await advance(5000); // a timed check starts and waits for its answer
    expect(reads).toHaveLength(1);
    fireEvent.click(button('我已支付 · 刷新')); // must not start a second one
    await settle();
    await advance(5000); // nor may the next tick
    expect(reads).toHaveLength(1);
    for (const d of reads.splice(0)) d.resolve(overview(135));
    await settle();
    await advance(15000);
    expect(reads).toHaveLength(0);
    expect(purchase).toHaveBeenCalledTimes(2); // the refused one and the one after the top-up
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('a top-up that is still short asks to top up again', async () => {
    const { purchase, setBalances } = await toWaiting({ purchases: [SHORT, { ...SHORT, detail: '' }] });
    setBalances([overview(40)]);
    await advance(5000);
    expect(purchase).toHaveBeenCalledTimes(2);
    expect(screen.getByText('余额不足，请先充值')).toBeTruthy();
    expect(button('去充值')).toBeTruthy();
  });

  it('shows a failed manual check', async () => {
    let fail = false;
    await toWaiting({
      commands: { get_billing_overview: () => (fail ? Promise.reject('网络错误: timeout') : overview(35)) },
    });
    fail = true;
    fireEvent.click(button('我已支付 · 刷新'));
    await settle();
    expect(screen.getByText('网络错误: timeout')).toBeTruthy();
  });

  it('copies the checkout address', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await toWaiting();
    fireEvent.click(button('复制链接'));
    await settle();
    expect(writeText).toHaveBeenCalledWith(PAY_URL);
    expect(alert).toHaveBeenCalledWith('支付链接已复制');
    delete navigator.clipboard;
  });
});
