import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import Reinstall, { AUTO_STEPS } from '../src/pages/Reinstall.jsx';
import { emit, held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const WINDOWS_ONLY = '一键重装系统目前仅支持 Windows 设备';

const state = (status, extra = {}) => ({
  ctx: {
    hardware_id: 'hw-1',
    target_os: 'win11_22h2',
    trial_count: 0,
    current_step: 'Step3_DataBackup',
    backup_id: null,
    rollback_id: null,
    payment_id: 'pay-1',
    started_at: 1700000000,
  },
  status,
  message: '进行中的消息',
  history: [],
  refund: null,
  support_session_id: null,
  updated_at: 1700000100,
  ...extra,
});

const step = (s, success) => ({ step: s, success, message: '', at: 1700000000 });

// `calls`: the app's calls of a page shown before (a fresh store when not given).
const open = (commands = {}, calls = undefined) =>
  renderPage(<Reinstall />, {
    route: '/reinstall',
    commands: { get_hardware_id: 'hw-1', get_reinstall_state: null, ...commands },
    calls,
  });

// The step cards in order: [mark and title, tint].
function stepCards() {
  return AUTO_STEPS.map(([, title]) => {
    const line = screen.getByText((text) => text.endsWith(title) && text.length <= title.length + 2);
    const card = line.closest('.card');
    return [line.textContent, card.className.match(/reinstall-step-(\w+)/)[1]];
  });
}

const startButton = () => screen.queryByRole('button', { name: /开始一键重装|正在启动…/ });

beforeEach(() => {
  vi.useFakeTimers();
});

describe('loading', () => {
  it('asks for the hardware id, then the stored state; none offers the start card', async () => {
    const { bridge } = await open();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['get_hardware_id', 'get_reinstall_state']);
    expect(startButton()).not.toBeNull();
    expect(stepCards().map(([, tint]) => tint)).toEqual(['pending', 'pending', 'pending', 'pending']);
    expect(
      screen.getByText('PE 环境启动 → 试装预览 → 驱动匹配 → 系统安装 → OEM 激活 → 首次启动 → 客户端恢复 → 完成验证'),
    ).toBeTruthy();
  });

  it('offers nothing to start until the state is known', async () => {
    await open({ get_reinstall_state: pending() });
    expect(startButton()).toBeNull();
  });

  it.each([
    ['hardware id', { get_hardware_id: reject('boom') }, ['get_hardware_id']],
    ['stored state', { get_reinstall_state: reject('boom') }, ['get_hardware_id', 'get_reinstall_state']],
  ])('a failed %s ends the loading', async (_name, commands, calls) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = await open(commands);
    expect(error).toHaveBeenCalledWith('[reinstall] init failed:', 'boom');
    expect(bridge.calls.map((c) => c.cmd)).toEqual(calls);
    expect(startButton()).not.toBeNull();
  });

  it('goes back to the start route', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: '‹ 返回' }));
    expect(navigatedTo()).toBe('/');
  });
});

describe('state', () => {
  it.each([
    ['running', '⟳ 正在执行', '', ['继续执行', '取消并全额退款']],
    ['waiting_manual', '✓ 准备阶段已完成，等待人工接管', 'reinstall-status-waiting', ['取消并全额退款']],
    ['failed', '✗ 重装失败', 'reinstall-status-failed', []],
    ['aborted', '已取消', 'reinstall-status-failed', []],
    ['completed', '✓ 重装完成', 'reinstall-status-done', []],
  ])('%s: heading, tint and buttons', async (status, heading, tint, buttons) => {
    await open({ get_reinstall_state: state(status) });
    const card = screen.getByText(heading).closest('.card');
    expect(card.className.trim()).toBe(('card ' + tint).trim());
    expect(card.textContent).toContain('进行中的消息');
    expect([...card.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
    expect(startButton()).toBeNull();
  });

  it('marks steps done, failed at the first unsuccessful entry, and active while running', async () => {
    const history = [
      step('Step1_PreCheck', true),
      step('Step2_BackupConfirm', true),
      step('Step3_DataBackup', false),
      step('Step7_ImageDownload', false),
    ];
    await open({ get_reinstall_state: state('failed', { history }) });
    expect(stepCards()).toEqual([
      ['✓ 预检', 'done'],
      ['✓ 备份确认', 'done'],
      ['✗ 数据备份', 'failed'],
      ['镜像预下载', 'pending'],
    ]);
  });

  it('pulses the step the running state is at', async () => {
    await open({ get_reinstall_state: state('running', { history: [step('Step1_PreCheck', true)] }) });
    expect(stepCards()[2]).toEqual(['⟳ 数据备份', 'active']);
    expect(screen.getByText('⟳ 数据备份').closest('.card').className).toContain('treatment-node-active');
    expect(screen.getByRole('combobox').disabled).toBe(true);
  });

  it('follows "reinstall-progress" without reloading', async () => {
    const { bridge } = await open({ get_reinstall_state: state('running') });
    emit(bridge, 'reinstall-progress', state('waiting_manual', { history: AUTO_STEPS.map(([s]) => step(s, true)) }));
    expect(screen.getByText('✓ 准备阶段已完成，等待人工接管')).toBeTruthy();
    expect(stepCards().map(([, tint]) => tint)).toEqual(['done', 'done', 'done', 'done']);
    expect(bridge.callsOf('get_reinstall_state')).toHaveLength(1);
    expect(screen.getByRole('combobox').disabled).toBe(false);
  });

  it('shows the support session and the refund in the colour of its outcome', async () => {
    const { bridge } = await open({
      get_reinstall_state: state('aborted', {
        support_session_id: 'sess-1234567890',
        refund: { status: 'completed', detail: '已自动退款（即时退回额度池，退款单号 r-9）', at: 1 },
      }),
    });
    expect(
      screen.getByText('已为您创建人工服务会话并转接工程师，请到「pimsel」客服页继续沟通（会话 sess-123…）'),
    ).toBeTruthy();
    expect(screen.getByText('已自动退款（即时退回额度池，退款单号 r-9）').className).toContain('text-success');
    emit(
      bridge,
      'reinstall-progress',
      state('aborted', { refund: { status: 'failed', detail: '自动退款未成功（x），请联系客服人工退款', at: 2 } }),
    );
    expect(screen.getByText('自动退款未成功（x），请联系客服人工退款').className).toContain('text-danger');
  });
});

describe('actions', () => {
  it('starts with the chosen target and shows the refusal of this system', async () => {
    const start = deferred();
    const { bridge } = await open({ start_reinstall: () => start.promise });
    const select = screen.getByRole('combobox');
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['win10_ltsc_2021', 'Windows 10 LTSC 2021'],
      ['win11_22h2', 'Windows 11 22H2'],
    ]);
    expect(select.value).toBe('win11_22h2');
    fireEvent.change(select, { target: { value: 'win10_ltsc_2021' } });
    fireEvent.click(startButton());
    await settle();
    expect(startButton().textContent).toBe('正在启动…');
    expect(held(startButton())).toBe(true);
    expect(select.disabled).toBe(true);
    start.reject(WINDOWS_ONLY);
    await settle();
    expect(bridge.callsOf('start_reinstall')).toEqual([{ targetOs: 'win10_ltsc_2021' }]);
    expect(screen.getByText('错误: ' + WINDOWS_ONLY).className).toContain('text-danger');
    expect(startButton().textContent).toBe('开始一键重装');
  });

  it('shows the state a start answers, and clears the last error', async () => {
    let answer = reject(WINDOWS_ONLY);
    await open({ start_reinstall: () => answer });
    fireEvent.click(startButton());
    await settle();
    answer = state('running');
    fireEvent.click(startButton());
    await settle();
    expect(screen.queryByText(/^错误: /)).toBeNull();
    expect(screen.getByText('⟳ 正在执行')).toBeTruthy();
  });

  it('cancels after confirmation and shows the refunded state', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const refunded = state('aborted', {
      message: '用户已取消重装',
      refund: { status: 'completed', detail: '已自动退款（即时退回额度池，退款单号 no_active_order）', at: 3 },
    });
    const { bridge } = await open({ get_reinstall_state: state('running'), cancel_reinstall: refunded });
    fireEvent.click(screen.getByRole('button', { name: '取消并全额退款' }));
    await settle();
    expect(confirm).toHaveBeenCalledWith('确定取消重装吗？已支付的额度将即时全额退回。');
    expect(bridge.callsOf('cancel_reinstall')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '取消并全额退款' }));
    await settle();
    expect(bridge.callsOf('cancel_reinstall')).toEqual([undefined]);
    expect(screen.getByText('已取消')).toBeTruthy();
    expect(screen.getByText('已自动退款（即时退回额度池，退款单号 no_active_order）').className).toContain(
      'text-success',
    );
    expect(screen.queryByRole('button', { name: '取消并全额退款' })).toBeNull();
  });

  it('left while it cancels: shown running meanwhile, refunded once back, cancelled once', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const cancelled = deferred();
    const refunded = state('aborted', {
      message: '用户已取消重装',
      refund: { status: 'completed', detail: '已自动退款（即时退回额度池，退款单号 rf-1）', at: 3 },
    });
    const commands = { get_reinstall_state: state('running'), cancel_reinstall: () => cancelled.promise };
    const first = await open(commands);
    fireEvent.click(screen.getByRole('button', { name: '取消并全额退款' }));
    first.unmount();
    const second = await open(commands, first.calls);
    const cancel = screen.getByRole('button', { name: '取消并全额退款' });
    expect(held(cancel)).toBe(true);
    fireEvent.click(cancel);
    second.unmount();
    cancelled.resolve(refunded);
    await settle();
    const third = await open({ ...commands, get_reinstall_state: refunded }, first.calls);
    expect(screen.getByText('已自动退款（即时退回额度池，退款单号 rf-1）')).toBeTruthy();
    const cancels = [first, second, third].map((p) => p.bridge.callsOf('cancel_reinstall').length);
    expect(cancels).toEqual([1, 0, 0]);
  });

  it('shows a failed resume under the page and keeps the state', async () => {
    await open({ get_reinstall_state: state('running'), resume_reinstall: reject(WINDOWS_ONLY) });
    fireEvent.click(screen.getByRole('button', { name: '继续执行' }));
    await settle();
    expect(screen.getByText('错误: ' + WINDOWS_ONLY)).toBeTruthy();
    expect(screen.getByText('⟳ 正在执行')).toBeTruthy();
  });
});

describe('user agent', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like mac os X)', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
  ])('%s', async (ua, mac) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    await open();
    expect(screen.queryByText('一键重装系统仅支持 Windows 设备，当前设备不可用该功能。') !== null).toBe(mac);
    expect(startButton() === null).toBe(mac);
  });
});
