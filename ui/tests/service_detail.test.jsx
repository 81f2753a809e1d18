import { fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import { yuanFromCents } from '../src/lib/format.js';
import ServiceDetail, { describe as describeService } from '../src/pages/ServiceDetail.jsx';
import { held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const GUEST = { logged_in: false, managed: false };
const ACCOUNT = { logged_in: true, managed: false, device_id: 'd1' };
const MANAGED = { logged_in: true, managed: true, device_id: 'd1' };

const PRICING = {
  services: {
    pc_maintenance: {
      name: '电脑日常维护',
      kind: 'maintenance',
      prices: { year: 99 },
      trial_days: 7,
      free_tier: '每周一次体检',
    },
    pc_reinstall: { name: '重装焕新', kind: 'one_shot', price: 49 },
    link_sync_backup: { name: '互传备份', kind: 'linkage', standalone_sale: false, prices: { year: 30 } },
    custom_thing: { name: '', kind: 'other', note: '自定义说明' },
  },
  bundles: { home_guard: { name: '家庭守护版', price: 199, unit: '年', price_cents: 19900 } },
};

const open = (key, login, commands = {}) =>
  renderPage(<ServiceDetail />, {
    route: '/service/:serviceKey',
    path: '/service/' + key,
    commands: { get_login_state: login, get_pricing: PRICING, list_device_service_requests: [], ...commands },
  });

const button = (name) => screen.getByRole('button', { name });

beforeEach(() => {
  vi.useFakeTimers();
});

describe('service card', () => {
  it('shows kind, price, description, trial, free tier and the subscription guide', async () => {
    await open('pc_maintenance', GUEST);
    for (const text of [
      '订阅服务',
      '¥99.00/年',
      '电脑日常维护',
      '电脑日常维护：垃圾清理、开机项审计、补丁检查。保持电脑轻快，远离卡顿和弹窗。',
      '含 7 天免费试用，试用到期后按订阅价扣减额度。',
      '免费版能力：每周一次体检',
    ]) {
      expect(screen.getByText(text), text).toBeTruthy();
    }
    expect(screen.getByText(/^订阅期内不限次数使用。/).textContent).toBe(
      '订阅期内不限次数使用。开通后在这台电脑上即可使用对应功能，未开通时操作入口会提示加购。',
    );
  });

  it.each([
    ['pc_reinstall', '按次服务', '¥49.00/次', /^随用随买，按次扣减额度。/],
    ['custom_thing', '服务', '价格以配置为准', /^订阅期内不限次数使用。/],
  ])('%s: badge %s, price %s', async (key, badge, price, guide) => {
    await open(key, GUEST);
    expect(screen.getByText(badge)).toBeTruthy();
    expect(screen.getByText(price)).toBeTruthy();
    expect(screen.getByText(guide)).toBeTruthy();
  });

  it('names an unnamed service by its key', async () => {
    await open('custom_thing', GUEST);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('custom_thing');
    expect(screen.getByText('自定义说明')).toBeTruthy();
  });

  it('shows no price for a service sold only in the bundle, and points to the bundle', async () => {
    await open('link_sync_backup', GUEST);
    expect(screen.getByText('跨设备联动')).toBeTruthy();
    expect(screen.queryByText('¥30.00/年')).toBeNull();
    expect(screen.queryByText('价格以配置为准')).toBeNull();
    expect(screen.getByText(/^「互传备份」已并入/).textContent).toBe(
      '「互传备份」已并入家庭守护版权益，不再单独售卖。开通家庭守护版（¥199.00/年）后即可使用；已订阅的存量权益不受影响，到期前继续有效。' +
        '开通后在这台电脑上即可使用对应功能，未开通时操作入口会提示加购。',
    );
  });

  it.each([
    ['link_location', {}, '为设备开通位置追踪，可在设备列表看大致位置；找不到设备时还能远程呼叫响铃。'],
    ['x', { note: '说明', free_tier: '基础' }, '说明'],
    ['x', { free_tier: '基础' }, '免费版含：基础'],
    ['x', {}, '开通后可在对应设备上使用。'],
  ])('description of %s %j', (key, service, text) => {
    expect(describeService(key, service)).toBe(text);
  });

  it.each([
    [19900, '199'],
    [19950, '199.50'],
    [1, '0.01'],
  ])('%i cents read %s', (cents, text) => {
    expect(yuanFromCents(cents)).toBe(text);
  });
});

describe('loading and failures', () => {
  it('pulses while loading', async () => {
    await open('pc_maintenance', GUEST, { get_pricing: pending() });
    expect(screen.getByText('正在加载服务信息…').className).toContain('scanning');
  });

  it.each([
    ['a key the pricing lacks', 'nope', {}, '服务信息不存在'],
    ['a pricing failure', 'pc_maintenance', { get_pricing: reject('网络错误: timeout') }, '网络错误: timeout'],
    ['a failure without text', 'pc_maintenance', { get_pricing: reject({ code: 1 }) }, '加载失败'],
  ])('%s', async (_name, key, commands, text) => {
    await open(key, GUEST, commands);
    expect(screen.getByText(text).className).toBe('text-warning');
    expect(button('重试')).toBeTruthy();
  });
});

describe('by role', () => {
  it.each([
    ['guest', GUEST, '/work'],
    ['a failed login state, as a guest', reject('x'), '/work'],
    ['managed', MANAGED, '/managed'],
    ['account', ACCOUNT, '/account'],
  ])('%s goes back to %s', async (_name, login, path) => {
    await open('pc_maintenance', login);
    fireEvent.click(button('← 返回'));
    expect(navigatedTo()).toBe(path);
  });

  it('guest: offers to hand the computer over', async () => {
    const { bridge } = await open('pc_maintenance', GUEST);
    expect(screen.getByText('这台电脑还没人托管。把电脑交给家人管起来后，想要的功能让管理员一键开通。')).toBeTruthy();
    expect(bridge.callsOf('list_device_service_requests')).toEqual([]);
    fireEvent.click(button('把这台电脑交给家人管起来 →'));
    expect(navigatedTo()).toBe('/pairing');
  });

  it('managed: notifies the manager once', async () => {
    let answer = reject('');
    const { bridge } = await open('pc_maintenance', MANAGED, { notify_admin_service: () => answer });
    fireEvent.click(button('通知管理员开通'));
    await settle();
    expect(screen.getByText('通知失败，请稍后重试').className).toContain('text-danger');
    answer = null;
    fireEvent.click(button('通知管理员开通'));
    await settle();
    expect(bridge.callsOf('notify_admin_service')).toEqual([
      { serviceKey: 'pc_maintenance' },
      { serviceKey: 'pc_maintenance' },
    ]);
    expect(screen.getByText('已通知你的管理员，开通后本机自动生效')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '通知管理员开通' })).toBeNull();
  });

  it.each([
    [[{ service_key: 'pc_maintenance', status: 'pending' }], true],
    [
      [
        { service_key: 'pc_maintenance', status: 'done' },
        { service_key: 'pc_reinstall', status: 'pending' },
      ],
      false,
    ],
  ])('managed: requests %j mean already notified: %s', async (requests, notified) => {
    await open('pc_maintenance', MANAGED, { list_device_service_requests: requests });
    expect(screen.queryByText('已通知你的管理员，开通后本机自动生效') !== null).toBe(notified);
  });

  it('account: a service sold on its own leads to the account page', async () => {
    await open('pc_maintenance', ACCOUNT);
    fireEvent.click(button('去订阅（额度池扣减）'));
    expect(navigatedTo()).toBe('/account');
  });

  it.each([
    [{ renewed: true }, '✓ 家庭守护版已续费（时长累加一年）'],
    [{}, '✓ 家庭守护版已开通'],
  ])('account: buys the bundle through the payment dialog (%j)', async (data, text) => {
    const { bridge } = await open('link_sync_backup', ACCOUNT, {
      get_billing_overview: { spendable: 500, discount: 0 },
      purchase_bundle: { ok: true, insufficient_balance: false, detail: '', data },
    });
    fireEvent.click(button('开通家庭守护版 ¥199/年'));
    await settle();
    expect(screen.getByText('开通家庭守护版 · 年付')).toBeTruthy();
    expect(screen.getByText('¥199')).toBeTruthy();
    expect(screen.getByText(/^套餐账号级生效：/)).toBeTruthy();
    fireEvent.click(button('确认支付'));
    await settle();
    expect(bridge.callsOf('purchase_bundle')).toEqual([{ bundleKey: 'home_guard' }]);
    fireEvent.click(button('关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('互传与位置追踪权益已生效，名下设备（至多 5 台）自动可用')).toBeTruthy();
  });

  // Opened again while its payment runs, the page's own queries wait behind the payment on the
  // command thread: the dialog shows it paying over the loading page, then its answer.
  it('account: opened again while the bundle is being paid, shows the dialog paying before the page has loaded', async () => {
    const paid = deferred();
    const pricing = deferred();
    const commands = {
      get_billing_overview: { spendable: 500, discount: 0 },
      purchase_bundle: () => paid.promise,
    };
    const first = await open('link_sync_backup', ACCOUNT, commands);
    fireEvent.click(button('开通家庭守护版 ¥199/年'));
    await settle();
    fireEvent.click(button('确认支付'));
    first.unmount();
    const second = await renderPage(<ServiceDetail />, {
      route: '/service/:serviceKey',
      path: '/service/link_sync_backup',
      commands: { get_login_state: ACCOUNT, get_pricing: () => pricing.promise, ...commands },
      calls: first.calls,
    });
    expect(screen.getByText('正在加载服务信息…')).toBeTruthy();
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText('开通家庭守护版 · 年付')).toBeTruthy();
    expect(dialog.getByText('¥199')).toBeTruthy();
    expect(held(dialog.getByRole('button', { name: '支付中…' }))).toBe(true);
    paid.resolve({ ok: true, insufficient_balance: false, detail: '', data: { renewed: false } });
    await settle();
    expect(dialog.getByText('✓ 支付成功')).toBeTruthy();
    pricing.resolve(PRICING);
    await settle();
    expect(screen.getByText('✓ 支付成功')).toBeTruthy();
    fireEvent.click(button('关闭'));
    expect(screen.getByText('✓ 家庭守护版已开通')).toBeTruthy();
    expect([first, second].map((p) => p.bridge.callsOf('purchase_bundle').length)).toEqual([1, 0]);
  });

  it('account: a bundle without a price only leads to the account page', async () => {
    await open('link_sync_backup', ACCOUNT, {
      get_pricing: { ...PRICING, bundles: { home_guard: { name: '家庭守护版', price: null } } },
    });
    expect(screen.getByText(/^「互传备份」已并入/).textContent).toContain('开通家庭守护版后即可使用');
    fireEvent.click(button('了解家庭守护版'));
    expect(navigatedTo()).toBe('/account');
  });
});
