import { act, fireEvent, screen, within } from '@testing-library/react';
import { Suspense } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { INCOMING_TRANSFER_KEY } from '../src/lib/offer_handoff.js';
import { reject } from './fake_bridge.js';
import { formatTransferSize } from '../src/lib/format.js';
import Transfer, { barPercent } from '../src/pages/Transfer.jsx';
import { advance, emit, held, settle, wholeText } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const MIB = 1048576;
const KEY = { enabled: true, pubkey_b64: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=', fingerprint: '2925' };
const ME = 'dev-self-0001';
const DEVICES = [
  { device_id: ME, device_name: '这台电脑', linkage_pubkey: 'c2VsZg==', pubkey_fingerprint: 'aaaa' },
  { device_id: 'dev-study-7788', device_name: '书房电脑', linkage_pubkey: 'c3R1ZHk=', pubkey_fingerprint: '1f2e' },
  { device_id: 'dev-nokey-12345678', device_name: null, linkage_pubkey: null, pubkey_fingerprint: null },
];
const PENDING = [
  {
    task_id: 'task-pend-0001',
    root_label: '照片',
    file_count: 12,
    total_bytes: 5 * MIB,
    status: 'approved',
    target_device_id: 'dev-study-7788',
    target_pubkey: 'c3R1ZHk=',
  },
  {
    task_id: 'task-pend-0002',
    root_label: '文档',
    file_count: 3,
    total_bytes: 900,
    status: 'approved',
    target_device_id: 'dev-nokey-12345678',
    target_pubkey: null,
  },
];
const OFFER = {
  task_id: 'task-in-0042',
  root_label: '合同',
  file_count: 4,
  total_bytes: 3 * MIB,
  source_device_name: '办公室电脑',
};

const BASE = {
  linkage_status: KEY,
  linkage_pending_send: [],
  get_login_state: { logged_in: true, managed: false, device_id: ME },
  linkage_list_devices: DEVICES,
};

// `calls`: the app's calls of a page shown before (a fresh store when not given).
const open = (commands = {}, calls = undefined) =>
  renderPage(<Transfer />, { route: '/transfer', commands: { ...BASE, ...commands }, calls });
const button = (name, scope = document.body) => within(scope).getByRole('button', { name });
const section = (title) => screen.getByText(title).closest('.card');
const progressRows = () => screen.queryAllByTestId('progress-row');
const bar = (row) => row.querySelector('.progress-bar');

beforeEach(() => {
  vi.useFakeTimers();
});

describe('formatTransferSize', () => {
  it.each([
    [undefined, '-'],
    [null, '-'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [MIB, '1.0 MB'],
    [1024 * MIB - 1, '1024.0 MB'],
    [1024 * MIB, '1.00 GB'],
    [2.5 * 1024 * MIB, '2.50 GB'],
  ])('%s → %s', (bytes, text) => {
    expect(formatTransferSize(bytes)).toBe(text);
  });
});

describe('barPercent', () => {
  it.each([
    [{ status: 'running', sent_bytes: 1, total_bytes: 4 }, 25],
    [{ status: 'running', sent_bytes: 9, total_bytes: 4 }, 100],
    [{ status: 'running', sent_bytes: 9, total_bytes: 0 }, 0],
    [{ status: 'done', sent_bytes: 0, total_bytes: 0 }, 100],
    [{ status: 'error', sent_bytes: 0, total_bytes: 0 }, 0],
  ])('%j → %i', (entry, percent) => {
    expect(barPercent(entry)).toBe(percent);
  });
});

describe('key section', () => {
  it('shows an enabled key with its fingerprint and full public key', async () => {
    await open();
    expect(screen.getByText('2925').className).toContain('mono');
    expect(screen.getByText(KEY.pubkey_b64)).toBeTruthy();
    expect(screen.queryByRole('button', { name: '启用互传' })).toBeNull();
  });

  it('enables the key and takes the answer as the new status', async () => {
    let enabled = false;
    const { bridge } = await open({
      linkage_status: () => (enabled ? KEY : { enabled: false }),
      linkage_enable: () => ((enabled = true), KEY),
    });
    expect(screen.getByText('首次使用需要生成设备密钥对并把公钥上送服务端（私钥只保存在本机）。')).toBeTruthy();
    fireEvent.click(button('启用互传'));
    await settle();
    expect(bridge.callsOf('linkage_enable')).toEqual([undefined]);
    expect(screen.getByText('2925')).toBeTruthy();
  });

  it('left while it enables: the page opened meanwhile takes the new key from its answer', async () => {
    const enabled = deferred();
    const commands = { linkage_status: { enabled: false }, linkage_enable: () => enabled.promise };
    const first = await open(commands);
    fireEvent.click(button('启用互传'));
    first.unmount();
    const second = await open(commands, first.calls);
    expect(held(button('启用互传'))).toBe(true);
    enabled.resolve(KEY);
    await settle();
    expect(screen.getByText('2925')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '启用互传' })).toBeNull();
    expect(second.bridge.callsOf('linkage_enable')).toEqual([]);
  });

  it.each([
    ['a failed status counts as not enabled', { linkage_status: reject('x') }],
    [
      'an enable failure is alerted',
      { linkage_status: { enabled: false }, linkage_enable: reject('未登录，请先用手机号 + 验证码登录') },
    ],
  ])('%s', async (_name, commands) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open(commands);
    fireEvent.click(button('启用互传'));
    await settle();
    if (commands.linkage_enable) expect(alert).toHaveBeenCalledWith('启用失败：未登录，请先用手机号 + 验证码登录');
    expect(screen.getByRole('button', { name: '启用互传' })).toBeTruthy();
  });
});

describe('creating a send', () => {
  const dirInput = () => screen.getByPlaceholderText(/^例如 C:/);
  const select = () => screen.getByRole('combobox');

  it('offers every other device, the ones without key disabled', async () => {
    await open();
    const options = [...select().options].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ['选择目标设备…', false],
      ['\u2068书房电脑\u2069（公钥指纹 …1f2e）', false],
      ['\u2068dev-noke\u2069（未启用互传密钥）', true],
    ]);
  });

  it('keeps every device when not logged in', async () => {
    await open({ get_login_state: { logged_in: false, device_id: ME } });
    expect(select().options).toHaveLength(4);
  });

  it.each([
    [
      'its text',
      reject('账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看'),
      '账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看',
    ],
    ['a fallback', reject(''), '设备列表拉取失败'],
  ])('shows a list failure with %s', async (_name, answer, text) => {
    await open({ linkage_list_devices: answer });
    expect(screen.getByText(text).className).toContain('text-danger');
  });

  it.each([
    ['no key', { linkage_status: { enabled: false } }, 'D:\\docs', 'dev-study-7788', true, true],
    ['blank directory', {}, '   ', 'dev-study-7788', true, false],
    ['no device', {}, 'D:\\docs', '', true, false],
    ['everything given', {}, 'D:\\docs', 'dev-study-7788', false, false],
  ])('%s: button disabled %s', async (_name, commands, dir, device, disabled, hint) => {
    await open(commands);
    fireEvent.change(dirInput(), { target: { value: dir } });
    fireEvent.change(select(), { target: { value: device } });
    expect(button('创建传输任务').disabled).toBe(disabled);
    expect(screen.queryByText('需先在上方启用本机互传密钥') !== null).toBe(hint);
  });

  it('asks to check the chosen device fingerprint', async () => {
    await open();
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    expect(screen.getByText(/^请与目标电脑「本机互传密钥」区核对：指纹后四位/).textContent).toBe(
      '请与目标电脑「本机互传密钥」区核对：指纹后四位 1f2e',
    );
  });

  it('creates with the trimmed directory, approves, starts the send and reloads the pending list', async () => {
    const { bridge } = await open({
      linkage_create_transfer: { id: 'task-new-9001', root_label: 'docs', file_count: 2, total_bytes: 8 },
      linkage_accept: null,
      linkage_send: null,
    });
    fireEvent.change(dirInput(), { target: { value: '  D:\\docs  ' } });
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    fireEvent.click(button('创建传输任务'));
    await settle();
    expect(bridge.callsOf('linkage_create_transfer')).toEqual([{ targetDeviceId: 'dev-study-7788', dir: 'D:\\docs' }]);
    expect(screen.getByText('任务已创建，待批准')).toBeTruthy();
    expect(screen.getByText(wholeText('「docs」 · 2 个文件 · 8 B'))).toBeTruthy();
    expect(screen.getByText(wholeText('发送到：书房电脑'))).toBeTruthy();

    fireEvent.click(button('批准并开始加密发送'));
    await settle();
    expect(bridge.calls.map((c) => c.cmd).slice(-3)).toEqual([
      'linkage_accept',
      'linkage_send',
      'linkage_pending_send',
    ]);
    expect(bridge.callsOf('linkage_accept')).toEqual([{ taskId: 'task-new-9001' }]);
    expect(bridge.callsOf('linkage_send')).toEqual([
      { taskId: 'task-new-9001', dir: 'D:\\docs', targetPubkey: 'c3R1ZHk=' },
    ]);
    expect(screen.queryByText('任务已创建，待批准')).toBeNull();
    expect(dirInput().value).toBe('');
    expect(select().value).toBe('');
    const [row] = progressRows();
    expect(row.textContent).toContain('⬆️ 发送中 task-new…');
    expect(row.textContent).toContain('0 B / 8 B · 0 B/s');
  });

  it('left while it creates: the task is offered once back, until it is approved', async () => {
    const created = deferred();
    const approved = deferred();
    const commands = {
      linkage_create_transfer: () => created.promise,
      linkage_accept: () => approved.promise,
      linkage_send: null,
    };
    const first = await open(commands);
    fireEvent.change(dirInput(), { target: { value: 'D:\\docs' } });
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    fireEvent.click(button('创建传输任务'));
    first.unmount();
    created.resolve({ id: 'task-new-9001', root_label: 'docs', file_count: 2, total_bytes: 8 });
    await settle();
    const second = await open(commands, first.calls);
    expect(screen.getByText('任务已创建，待批准')).toBeTruthy();
    fireEvent.click(button('批准并开始加密发送'));
    second.unmount();
    const third = await open(commands, first.calls);
    // still offered, inactive, while its approval runs
    expect(held(button('批准并开始加密发送'))).toBe(true);
    approved.resolve(null);
    await settle();
    expect(screen.queryByText('任务已创建，待批准')).toBeNull();
    expect(progressRows()[0].textContent).toContain('⬆️ 发送中 task-new…');
    const sent = [first, second, third].map((p) => [
      p.bridge.callsOf('linkage_create_transfer').length,
      p.bridge.callsOf('linkage_accept').length,
    ]);
    expect(sent).toEqual([
      [1, 0],
      [0, 1],
      [0, 0],
    ]);
  });

  it.each([
    ['logged out', { logged_in: false }],
    ['bound anew', { logged_in: true, managed: false, device_id: 'dev-other-0002' }],
  ])('a task created before the login changed is no longer offered: %s', async (_name, login) => {
    const commands = {
      linkage_create_transfer: { id: 'task-new-9001', root_label: 'docs', file_count: 2, total_bytes: 8 },
    };
    const first = await open(commands);
    fireEvent.change(dirInput(), { target: { value: 'D:\\docs' } });
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    fireEvent.click(button('创建传输任务'));
    await settle();
    expect(screen.getByText('任务已创建，待批准')).toBeTruthy();
    first.unmount();
    await open({ ...commands, get_login_state: login }, first.calls);
    expect(screen.queryByText('任务已创建，待批准')).toBeNull();
    expect(screen.queryByRole('button', { name: '批准并开始加密发送' })).toBeNull();
    expect(button('创建传输任务')).toBeTruthy();
  });

  it('alerts a failed approval and keeps the task; cancelling aborts it', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { bridge } = await open({
      linkage_create_transfer: { id: 'task-new-9001', root_label: 'docs', file_count: 2, total_bytes: 8 },
      linkage_accept: reject('任务已过期'),
      linkage_abort: null,
    });
    fireEvent.change(dirInput(), { target: { value: 'D:\\docs' } });
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    fireEvent.click(button('创建传输任务'));
    await settle();
    fireEvent.click(button('批准并开始加密发送'));
    await settle();
    expect(alert).toHaveBeenCalledWith('批准/启动失败：任务已过期');
    expect(bridge.callsOf('linkage_send')).toEqual([]);
    fireEvent.click(button('取消任务'));
    await settle();
    expect(bridge.callsOf('linkage_abort')).toEqual([{ taskId: 'task-new-9001' }]);
    expect(screen.queryByText('任务已创建，待批准')).toBeNull();
    expect(progressRows()).toHaveLength(0);
  });

  it('alerts a failed creation', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open({ linkage_create_transfer: reject('目录里没有可传文件') });
    fireEvent.change(dirInput(), { target: { value: 'D:\\empty' } });
    fireEvent.change(select(), { target: { value: 'dev-study-7788' } });
    fireEvent.click(button('创建传输任务'));
    await settle();
    expect(alert).toHaveBeenCalledWith('创建任务失败：目录里没有可传文件');
  });
});

describe('pending sends', () => {
  it.each([
    ['an empty list', [], /^暂无待发送任务。/],
    ['an answer that is not a list', { tasks: PENDING }, /^暂无待发送任务。/],
    ['a failure', reject('网络错误: timeout'), '拉取失败：网络错误: timeout（心跳也会自动重试）'],
    ['a failure without text', reject(''), '拉取失败：拉取失败（心跳也会自动重试）'],
  ])('%s', async (_name, answer, text) => {
    await open({ linkage_pending_send: answer });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('shows each task with its target key state', async () => {
    await open({ linkage_pending_send: PENDING });
    expect(screen.getByText(wholeText('「照片」 · 12 个文件 · 5.0 MB'))).toBeTruthy();
    const cards = screen.getAllByText(/^任务 ID：/).map((p) => p.closest('.card'));
    expect(cards[0].textContent).toContain('目标设备：dev-stud… · 已取得目标公钥 ✓');
    expect(cards[1].textContent).toContain('目标设备：dev-noke… · 目标未启用互传密钥');
  });

  it('starts only with a target key and a directory, sending the trimmed directory', async () => {
    const { bridge } = await open({ linkage_pending_send: PENDING, linkage_send: null });
    const [withKey, withoutKey] = screen.getAllByText(/^任务 ID：/).map((p) => p.closest('.card'));
    expect(button('开始加密发送', withKey).disabled).toBe(true);
    fireEvent.change(within(withoutKey).getByRole('textbox'), { target: { value: 'D:\\docs' } });
    expect(button('开始加密发送', withoutKey).disabled).toBe(true);
    fireEvent.change(within(withKey).getByRole('textbox'), { target: { value: ' /home/u/照片 ' } });
    fireEvent.click(button('开始加密发送', withKey));
    await settle();
    expect(bridge.callsOf('linkage_send')).toEqual([
      { taskId: 'task-pend-0001', dir: '/home/u/照片', targetPubkey: 'c3R1ZHk=' },
    ]);
    expect(progressRows()[0].textContent).toContain('0 B / 5.0 MB');
  });

  it('aborts after confirmation and reloads', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { bridge } = await open({ linkage_pending_send: PENDING, linkage_abort: null });
    const card = screen.getAllByText(/^任务 ID：/)[0].closest('.card');
    fireEvent.click(button('中止', card));
    await settle();
    expect(bridge.callsOf('linkage_abort')).toEqual([]);
    fireEvent.click(button('中止', card));
    await settle();
    expect(confirm).toHaveBeenLastCalledWith('确定中止「照片」的传输吗？已上传的暂存会立即清除。');
    expect(bridge.callsOf('linkage_abort')).toEqual([{ taskId: 'task-pend-0001' }]);
    expect(bridge.callsOf('linkage_pending_send')).toHaveLength(2);
  });

  it('takes the list of a "pending-send" event and clears the error', async () => {
    const { bridge } = await open({ linkage_pending_send: reject('boom') });
    emit(bridge, 'pending-send', PENDING);
    expect(screen.queryByText(/^拉取失败：/)).toBeNull();
    expect(screen.getAllByText(/^任务 ID：/)).toHaveLength(2);
    emit(bridge, 'pending-send', null);
    expect(screen.getByText(/^暂无待发送任务。/)).toBeTruthy();
  });

  it('"刷新" shows its own failure text', async () => {
    let answer = [];
    await open({ linkage_pending_send: () => answer });
    answer = reject('');
    fireEvent.click(button('刷新'));
    await settle();
    expect(screen.getByText('拉取失败：刷新失败（心跳也会自动重试）')).toBeTruthy();
  });
});

describe('manual send', () => {
  const manualCard = () => section('手动发起（兜底）');

  it('needs an enabled key', async () => {
    await open({ linkage_status: { enabled: false } });
    expect(button('开始加密发送', manualCard()).disabled).toBe(true);
  });

  it('sends the fields as typed and keys progress by the trimmed task id', async () => {
    const { bridge } = await open({ linkage_send: null });
    const [taskId, dir, pubkey] = within(manualCard()).getAllByRole('textbox');
    fireEvent.change(taskId, { target: { value: '  task-manual-77 ' } });
    fireEvent.change(dir, { target: { value: ' D:\\x ' } });
    fireEvent.change(pubkey, { target: { value: ' c3R1ZHk= ' } });
    fireEvent.click(button('开始加密发送', manualCard()));
    await settle();
    expect(bridge.callsOf('linkage_send')).toEqual([
      { taskId: '  task-manual-77 ', dir: ' D:\\x ', targetPubkey: ' c3R1ZHk= ' },
    ]);
    expect(progressRows()).toHaveLength(1);
    expect(progressRows()[0].textContent).toContain('0 B / 0 B');
    emit(bridge, 'transfer-progress', {
      task_id: 'task-manual-77',
      direction: 'send',
      sent_bytes: 4,
      total_bytes: 8,
      status: 'running',
    });
    expect(progressRows()).toHaveLength(1);
    expect(bar(progressRows()[0]).style.width).toBe('50%');
  });

  it('alerts a refused start', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open({ linkage_send: reject('该任务已在传输中') });
    fireEvent.click(button('开始加密发送', manualCard()));
    await settle();
    expect(alert).toHaveBeenCalledWith('发送启动失败：该任务已在传输中');
    expect(progressRows()).toHaveLength(0);
  });
});

// A name from the cloud with a right-to-left override must not reorder the text around it:
// every such name sits in its own <bdi> (or between FSI and PDI where only text is allowed).
describe('names from the cloud are isolated', () => {
  const RLO = '\u202E';
  const evil = (name) => RLO + name;
  const isolatedNames = (el) => [...el.querySelectorAll('bdi')].map((b) => b.textContent);
  const outsideNames = (el) => {
    const copy = el.cloneNode(true);
    copy.querySelectorAll('bdi').forEach((b) => b.remove());
    return copy.textContent;
  };

  it.each([
    [
      'the offer card',
      async () => {
        sessionStorage.setItem(
          INCOMING_TRANSFER_KEY,
          JSON.stringify({ ...OFFER, source_device_name: evil('办公室'), root_label: evil('合同') }),
        );
        await open();
        return screen.getByText(/^来自/);
      },
      [evil('办公室'), evil('合同')],
    ],
    [
      'a pending send',
      async () => {
        await open({ linkage_pending_send: [{ ...PENDING[0], root_label: evil('照片') }] });
        return screen.getByText(/个文件 · 5\.0 MB$/);
      },
      [evil('照片')],
    ],
    [
      'a created send',
      async () => {
        const devices = [DEVICES[0], { ...DEVICES[1], device_name: evil('书房') }];
        await open({
          linkage_list_devices: devices,
          linkage_create_transfer: { id: 'task-new-9001', root_label: evil('docs'), file_count: 2, total_bytes: 8 },
        });
        fireEvent.change(screen.getByPlaceholderText(/^例如 C:/), { target: { value: '/home/u/docs' } });
        fireEvent.change(screen.getByRole('combobox'), { target: { value: 'dev-study-7788' } });
        fireEvent.click(button('创建传输任务'));
        await settle();
        return screen.getByText('任务已创建，待批准').closest('.card');
      },
      [evil('docs'), evil('书房')],
    ],
  ])('%s', async (_name, show, names) => {
    const el = await show();
    expect(isolatedNames(el)).toEqual(names);
    expect(outsideNames(el)).not.toContain(RLO);
  });

  it('a device in the target list', async () => {
    await open({ linkage_list_devices: [DEVICES[0], { ...DEVICES[1], device_name: evil('书房') }] });
    expect(screen.getByRole('combobox').options[1].textContent).toBe(
      '\u2068' + evil('书房') + '\u2069（公钥指纹 …1f2e）',
    );
  });
});

describe('incoming offer', () => {
  const offerCard = () => section('📥 有待接收的传输');

  it('takes the offer handed over by the dialog once', async () => {
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(OFFER));
    const first = await open();
    expect(screen.getByText(wholeText('来自 办公室电脑： 「合同」共 4 个文件，3.0 MB。'))).toBeTruthy();
    expect(sessionStorage.getItem(INCOMING_TRANSFER_KEY)).toBeNull();
    first.unmount();
    await open();
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
  });

  // A render can be thrown away before it is shown (here a sibling still loading) and the page
  // then mounts afresh: the second mount must still find the offer.
  it('keeps the handed-over offer when the page mounts twice', async () => {
    const loading = deferred();
    let loaded = false;
    loading.promise.then(() => (loaded = true));
    function LoadsOnce() {
      if (!loaded) throw loading.promise;
      return null;
    }
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(OFFER));
    await renderPage(
      <Suspense fallback={null}>
        <Transfer />
        <LoadsOnce />
      </Suspense>,
      { route: '/transfer', commands: BASE },
    );
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
    loading.resolve();
    await settle();
    expect(screen.getByText(wholeText('来自 办公室电脑： 「合同」共 4 个文件，3.0 MB。'))).toBeTruthy();
    expect(
      within(offerCard())
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['接受并开始接收', '拒绝', '忽略']);
    expect(sessionStorage.getItem(INCOMING_TRANSFER_KEY)).toBeNull();
  });

  it('ignores a handed-over value that is not JSON', async () => {
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, '{nope');
    await open();
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
    expect(sessionStorage.getItem(INCOMING_TRANSFER_KEY)).toBeNull();
  });

  it('shows an offer announced while the page is open; a newer one replaces it', async () => {
    const { bridge } = await open();
    emit(bridge, 'incoming-transfer', { ...OFFER, source_device_name: null });
    expect(screen.getByText(wholeText('来自 未知设备： 「合同」共 4 个文件，3.0 MB。'))).toBeTruthy();
    emit(bridge, 'incoming-transfer', { ...OFFER, task_id: 'task-in-0043', root_label: '账本' });
    expect(screen.getByText(wholeText(/「账本」/))).toBeTruthy();
    fireEvent.click(button('忽略', offerCard()));
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
  });

  it('drops the offer when the login changes, and shows the next one', async () => {
    const { bridge, calls } = await open();
    emit(bridge, 'incoming-transfer', OFFER);
    expect(screen.getByText('📥 有待接收的传输')).toBeTruthy();
    act(() => calls.loginChanged());
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
    emit(bridge, 'incoming-transfer', { ...OFFER, task_id: 'task-in-0043' });
    expect(screen.getByText('📥 有待接收的传输')).toBeTruthy();
  });

  it('accepts with the folder as typed; a folder of spaces is impossible', async () => {
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(OFFER));
    const { bridge } = await open({ linkage_receive: null });
    const field = within(offerCard()).getByPlaceholderText(/^例如 D:/);
    fireEvent.change(field, { target: { value: '   ' } });
    expect(button('接受并开始接收').disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' /home/u/收件 ' } });
    fireEvent.click(button('接受并开始接收'));
    await settle();
    expect(bridge.callsOf('linkage_receive')).toEqual([{ taskId: 'task-in-0042', saveDir: ' /home/u/收件 ' }]);
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
    expect(progressRows()[0].textContent).toContain('⬇️ 接收中 task-in-…');
    expect(progressRows()[0].textContent).toContain('0 B / 3.0 MB');
  });

  it('rejects, or alerts a failed rejection and keeps the offer', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    let answer = reject('服务端错误 500');
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(OFFER));
    const { bridge } = await open({ linkage_reject: () => answer });
    fireEvent.click(button('拒绝', offerCard()));
    await settle();
    expect(alert).toHaveBeenCalledWith('拒绝失败：服务端错误 500');
    answer = null;
    fireEvent.click(button('拒绝', offerCard()));
    await settle();
    expect(bridge.callsOf('linkage_reject')).toEqual([{ taskId: 'task-in-0042' }, { taskId: 'task-in-0042' }]);
    expect(screen.queryByText('📥 有待接收的传输')).toBeNull();
  });
});

describe('progress', () => {
  const event = (sent, total, status = 'running', extra = {}) => ({
    task_id: 'task-live-0001',
    direction: 'recv',
    sent_bytes: sent,
    total_bytes: total,
    status,
    ...extra,
  });

  it('shows nothing before any transfer', async () => {
    await open();
    expect(screen.getByText('暂无进行中的传输')).toBeTruthy();
  });

  it('computes the speed per task from the previous event', async () => {
    const { bridge } = await open();
    const text = () => progressRows()[0].textContent;
    emit(bridge, 'transfer-progress', event(0, 0));
    expect(text()).toContain('0 B / 0 B · 0 B/s');
    expect(bar(progressRows()[0]).style.width).toBe('0%');
    emit(bridge, 'transfer-progress', event(MIB, 4 * MIB));
    expect(text()).toContain('1.0 MB / 4.0 MB · 0 B/s'); // no time has passed
    await advance(2000);
    emit(bridge, 'transfer-progress', event(3 * MIB, 4 * MIB));
    expect(text()).toContain('3.0 MB / 4.0 MB · 1.0 MB/s');
    expect(bar(progressRows()[0]).style.width).toBe('75%');
    await advance(1000);
    emit(bridge, 'transfer-progress', event(MIB, 4 * MIB)); // restarted: bytes went down
    expect(text()).toContain('· 0 B/s');
    // another task does not disturb this one
    emit(bridge, 'transfer-progress', { ...event(5, 10), task_id: 'task-other-22', direction: 'send' });
    expect(progressRows()).toHaveLength(2);
    expect(progressRows()[1].textContent).toContain('⬆️ 发送中 task-oth…');
    emit(bridge, 'transfer-progress', event(4 * MIB, 4 * MIB, 'done'));
    expect(text()).toContain('✅ 完成');
    expect(bar(progressRows()[0]).style.width).toBe('100%');
  });

  it('shows an error in red', async () => {
    const { bridge } = await open();
    emit(bridge, 'transfer-progress', event(0, 0, 'error', { error: '等待源端上传超时（2 小时）' }));
    expect(progressRows()[0].textContent).toContain('❌ 等待源端上传超时（2 小时）');
    expect(bar(progressRows()[0]).className).toContain('progress-error');
    emit(bridge, 'transfer-progress', event(0, 0, 'error'));
    expect(progressRows()[0].textContent).toContain('❌ 失败');
  });

  it('keeps an event that arrived before the start command answered', async () => {
    const send = deferred();
    const { bridge } = await open({ linkage_pending_send: PENDING, linkage_send: () => send.promise });
    const card = screen.getAllByText(/^任务 ID：/)[0].closest('.card');
    fireEvent.change(within(card).getByRole('textbox'), { target: { value: 'D:\\p' } });
    fireEvent.click(button('开始加密发送', card));
    await settle();
    emit(bridge, 'transfer-progress', {
      ...event(5 * MIB, 5 * MIB, 'done'),
      task_id: 'task-pend-0001',
      direction: 'send',
    });
    send.resolve(null);
    await settle();
    expect(progressRows()[0].textContent).toContain('✅ 完成');
  });
});

describe('busy flag', () => {
  it('disables the action buttons of every section while one action runs', async () => {
    const receive = deferred();
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(OFFER));
    await open({
      linkage_status: { enabled: false },
      linkage_pending_send: PENDING,
      linkage_receive: () => receive.promise,
    });
    fireEvent.change(within(section('📥 有待接收的传输')).getByRole('textbox'), { target: { value: 'D:\\in' } });
    fireEvent.click(button('接受并开始接收'));
    await settle();
    // disabled, or held (inactive but able to keep the focus)
    const inactive = (b) => b.disabled || held(b);
    for (const name of ['启用互传', '刷新', '中止', '接受并开始接收', '拒绝']) {
      for (const b of screen.getAllByRole('button', { name })) expect(inactive(b), name).toBe(true);
    }
    expect(held(button('启用互传'))).toBe(true);
    receive.resolve(null);
    await settle();
    expect(inactive(button('启用互传'))).toBe(false);
    expect(inactive(button('刷新'))).toBe(false);
  });
});

it('goes back to the start route', async () => {
  await open();
  fireEvent.click(button('‹ 返回首页'));
  expect(navigatedTo()).toBe('/');
});
