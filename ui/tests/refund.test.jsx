import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import Refund from '../src/pages/Refund.jsx';
import { held, settle } from './helpers.jsx';
import { deferred, renderPage } from './page_helpers.jsx';

const NOW = new Date('2025-03-10T12:00:00.500Z').getTime();
const DAY = 86400000;
const ELIGIBLE = { eligible: true, reason: '符合 7 天退款条件', days_since_purchase: 3, reinstall_used: false };

const open = (commands = {}) =>
  renderPage(<Refund />, {
    route: '/refund',
    commands: { get_hardware_id: 'hw-1', check_refund_eligibility: ELIGIBLE, ...commands },
  });

// [mark, label, detail] of the three condition rows.
const rows = () => [...document.querySelectorAll('.refund-row')].map((r) => [...r.children].map((c) => c.textContent));
const requestButton = () => screen.getByRole('button', { name: /^申请退款|^正在处理/ });
const slide = (days) => fireEvent.change(screen.getByRole('slider'), { target: { value: String(days) } });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

describe('eligibility check', () => {
  it('checks a purchase three days ago in whole seconds', async () => {
    const { bridge } = await open();
    expect(bridge.callsOf('check_refund_eligibility')).toEqual([
      { purchaseAt: Math.floor((NOW - 3 * DAY) / 1000), reinstallUsed: false },
    ]);
    expect(rows()).toEqual([
      ['✓', '7 天内', '已订阅 3 天 (≤ 7 天可退)'],
      ['✓', '未使用一键重装', '未使用一键重装'],
      ['✓', '同一电脑终身限 1 次', '终身限 1 次, 不可重复'],
    ]);
    expect(screen.getByText('✓ 符合退款条件')).toBeTruthy();
    expect(requestButton().disabled).toBe(false);
    expect(screen.getByText('已订阅: 3 天')).toBeTruthy();
  });

  it.each([
    [6, '✓', false],
    [7, '✗', true],
    [14, '✗', true],
  ])('the slider at %i days', async (days, mark, late) => {
    const { bridge } = await open();
    slide(days);
    await settle();
    expect(bridge.callsOf('check_refund_eligibility').at(-1)).toEqual({
      purchaseAt: Math.floor((NOW - days * DAY) / 1000),
      reinstallUsed: false,
    });
    expect(rows()[0]).toEqual([mark, '7 天内', '已订阅 ' + days + ' 天 (≤ 7 天可退)']);
    expect(screen.queryByText('(超 7 天不可退)') !== null).toBe(late);
  });

  it('keeps the button disabled until the answer for the new time says eligible', async () => {
    const check = deferred();
    let answer = ELIGIBLE;
    await open({ check_refund_eligibility: () => answer });
    expect(requestButton().disabled).toBe(false);
    answer = check.promise;
    slide(8);
    await settle();
    expect(requestButton().disabled).toBe(true);
    check.resolve({ eligible: false, reason: '已超过 7 天退款期（已 8 天）' });
    await settle();
    expect(screen.getByText('✗ 已超过 7 天退款期（已 8 天）').className).toContain('text-danger');
    expect(requestButton().disabled).toBe(true);
  });

  it('drops an answer for a time that has since changed', async () => {
    const first = deferred();
    const answers = [first.promise, { eligible: false, reason: '已超过 7 天退款期（已 9 天）' }];
    await open({ check_refund_eligibility: () => answers.shift() });
    slide(9);
    await settle();
    first.resolve(ELIGIBLE);
    await settle();
    expect(screen.getByText('✗ 已超过 7 天退款期（已 9 天）')).toBeTruthy();
    expect(requestButton().disabled).toBe(true);
  });

  it('sends the simulated reinstall and marks its row', async () => {
    const { bridge } = await open({
      check_refund_eligibility: (args) =>
        args.reinstallUsed ? { eligible: false, reason: '已使用一键重装系统服务，不符合退款条件' } : ELIGIBLE,
    });
    fireEvent.click(screen.getByRole('checkbox', { name: '模拟: 已使用一键重装' }));
    await settle();
    expect(bridge.callsOf('check_refund_eligibility').at(-1).reinstallUsed).toBe(true);
    expect(rows()[1]).toEqual(['✗', '未使用一键重装', '已使用一键重装']);
    expect(rows()[2][0]).toBe('✓');
  });

  it('fails the lifetime row only for its own reason', async () => {
    await open({ check_refund_eligibility: { eligible: false, reason: '该电脑终身仅可退款 1 次，已退过' } });
    expect(rows()[2]).toEqual(['✗', '同一电脑终身限 1 次', '终身限 1 次, 不可重复']);
    expect(rows()[0][0]).toBe('✓');
  });

  it('shows a failed check as the reason', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({ check_refund_eligibility: reject('invalid args') });
    expect(error).toHaveBeenCalledWith('[refund] check eligibility failed:', 'invalid args');
    expect(screen.getByText('✗ invalid args')).toBeTruthy();
    expect(requestButton().disabled).toBe(true);
  });

  it('shows the remaining window when the answer carries one', async () => {
    await open({ check_refund_eligibility: { ...ELIGIBLE, remaining_days: 4 } });
    expect(screen.getByText('剩余退款窗口: 4 天')).toBeTruthy();
  });

  it('never checks without a hardware id', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = await open({ get_hardware_id: reject('boom') });
    expect(error).toHaveBeenCalledWith('[refund] get_hardware_id failed:', 'boom');
    slide(1);
    await settle();
    expect(bridge.callsOf('check_refund_eligibility')).toEqual([]);
    expect(requestButton().disabled).toBe(true);
  });
});

describe('request', () => {
  it('requests with the fixed payment and reason and shows the refund id', async () => {
    const request = deferred();
    const { bridge } = await open({ request_refund: () => request.promise });
    fireEvent.click(requestButton());
    await settle();
    expect(requestButton().textContent).toBe('正在处理...');
    request.resolve('rf-20250310-01');
    await settle();
    expect(bridge.callsOf('request_refund')).toEqual([
      { hardwareId: 'hw-1', paymentId: 'demo_payment_id', reason: 'within_7_days' },
    ]);
    expect(screen.getByText('✓ 退款已申请')).toBeTruthy();
    expect(screen.getByText('退款单号: rf-20250310-01 · 1-3 个工作日到账')).toBeTruthy();
  });

  it('sends once for a double click, the button held meanwhile', async () => {
    const { bridge } = await open({ request_refund: pending() });
    fireEvent.click(requestButton());
    fireEvent.click(requestButton());
    await settle();
    fireEvent.click(requestButton());
    expect(held(requestButton())).toBe(true);
    expect(bridge.callsOf('request_refund')).toHaveLength(1);
  });

  it('shows a refused request', async () => {
    await open({ request_refund: reject('server returned 409 Conflict') });
    fireEvent.click(requestButton());
    await settle();
    expect(screen.getByText('错误: server returned 409 Conflict')).toBeTruthy();
    expect(requestButton().textContent).toBe('申请退款 (1-3 个工作日到账)');
  });
});
