// The root-cause placeholders, the hardware page and the software page.
import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import Hardware from '../src/pages/Hardware.jsx';
import RootCausePlaceholder, { ROOT_CAUSE_PAGES } from '../src/pages/RootCausePlaceholder.jsx';
import Software from '../src/pages/Software.jsx';
import { held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

beforeEach(() => {
  vi.useFakeTimers();
});

describe('root-cause placeholders', () => {
  it.each([1, 2, 4, 5, 6, 7, 8, 9, 10])(
    'id %i shows its title, subtitle and "功能开发中" without calls',
    async (id) => {
      const { bridge } = await renderPage(<RootCausePlaceholder id={id} />, { route: '/rootcause/' + id });
      const [title, subtitle] = ROOT_CAUSE_PAGES[id];
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
      expect(screen.getByText(subtitle)).toBeTruthy();
      expect(screen.getByText('功能开发中，敬请期待')).toBeTruthy();
      expect(bridge.calls).toEqual([]);
      fireEvent.click(screen.getByRole('button', { name: '‹ 返回' }));
      expect(navigatedTo()).toBe('/');
    },
  );

  it('covers the nine causes other than disk cleanup', () => {
    expect(Object.keys(ROOT_CAUSE_PAGES).map(Number)).toEqual([1, 2, 4, 5, 6, 7, 8, 9, 10]);
    expect(ROOT_CAUSE_PAGES[8]).toEqual(['网络问题', '上不了网 · 占位页面，Sprint 2 填充']);
  });
});

const LINUX_REPORT = {
  supported: false,
  disks: [],
  battery: null,
  memory: [],
  memory_total_gb: 0,
  gpus: [],
  baseboard: null,
  warnings: [],
  summary: '硬件检测仅支持 Windows；当前环境跳过（开发模式安全保护）',
  notes: ['在 Windows 设备上可查看硬盘 SMART、电池损耗、内存/显卡/主板信息'],
};

const FULL_REPORT = {
  supported: true,
  summary: '整体良好，1 项需留意',
  warnings: ['电池损耗偏高'],
  notes: ['数据来自系统只读接口'],
  memory_total_gb: 16,
  disks: [
    {
      name: 'Samsung SSD 980',
      media_type: 'SSD',
      bus_type: 'NVMe',
      size_gb: 512,
      health_status: 'Good',
      power_on_hours: 1300,
      temperature_c: 41,
      note: null,
    },
    {
      name: 'WD Blue',
      media_type: 'HDD',
      bus_type: null,
      size_gb: 1000,
      health_status: 'Warning',
      power_on_hours: null,
      temperature_c: null,
      note: '坏道 3 个',
    },
    { name: 'Old Disk', media_type: 'HDD', size_gb: 250, health_status: 'Broken' },
  ],
  battery: {
    name: 'BAT0',
    charge_percent: 80,
    wear_percent: 31,
    design_capacity_mwh: 50000,
    full_charge_capacity_mwh: 34500,
    note: '建议更换',
  },
  memory: [
    { slot: 'DIMM1', capacity_gb: 8, speed_mhz: 3200, manufacturer: 'Kingston', part_number: 'KF432C16' },
    { slot: 'DIMM2', capacity_gb: 8, speed_mhz: null, manufacturer: null, part_number: null },
  ],
  gpus: [
    { name: 'Intel UHD 630', vram_gb: 1, driver_version: '31.0.101', status: 'OK' },
    { name: 'GeForce GTX 1650', vram_gb: null, driver_version: null, status: 'Error' },
  ],
  baseboard: { manufacturer: 'LENOVO', product: '3717' },
};

describe('hardware page', () => {
  const open = (answer) => renderPage(<Hardware />, { route: '/hardware', commands: { get_hardware_health: answer } });

  it('pulses while reading', async () => {
    await open(pending());
    expect(screen.getByText('⏳ 正在读取硬盘 SMART / 电池 / 内存信息...').className).toContain('scanning');
  });

  it('says that only Windows is supported for the answer of this system', async () => {
    await open(LINUX_REPORT);
    expect(screen.getByText('硬件深度检测目前仅支持 Windows 设备')).toBeTruthy();
    expect(screen.queryByText(/^📋/)).toBeNull();
  });

  it('shows the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open(reject('boom'));
    expect(error).toHaveBeenCalledWith('[hardware] report failed:', 'boom');
    expect(screen.getByText('硬件信息采集失败，请稍后重试')).toBeTruthy();
  });

  it('shows a supported report section by section', async () => {
    await open(FULL_REPORT);
    for (const text of [
      '📋 整体良好，1 项需留意',
      '⚠️ 电池损耗偏高',
      '· 数据来自系统只读接口',
      'SSD · NVMe · 512 GB',
      '通电 54 天 · 41°C',
      'HDD · 1000 GB',
      '坏道 3 个',
      '当前电量 80%',
      '（设计 50Wh → 现在满充 35Wh）',
      '🧠 内存（共 16 GB）',
      '· 插槽 DIMM1：8 GB @ 3200MHz · Kingston KF432C16',
      '· 插槽 DIMM2：8 GB',
      '· Intel UHD 630（1 GB 显存） · 驱动 31.0.101',
      'LENOVO 3717',
    ]) {
      expect(screen.getByText(text), text).toBeTruthy();
    }
    expect(screen.getByText('Good').className).toBe('text-success');
    expect(screen.getByText('Warning').className).toBe('text-warning');
    expect(screen.getByText('Broken').className).toBe('');
    expect(screen.getByText('· Error').className).toBe('text-warning');
  });

  it.each([
    [31, 'text-warning'],
    [30, 'text-success'],
  ])('battery wear %i%% is %s', async (wear, cls) => {
    await open({ ...FULL_REPORT, battery: { ...FULL_REPORT.battery, wear_percent: wear } });
    expect(screen.getByText('损耗 ' + wear + '%').className).toBe(cls);
  });

  it('says when the battery capacity cannot be read', async () => {
    await open({ ...FULL_REPORT, battery: { name: 'BAT1', charge_percent: null, wear_percent: null } });
    expect(screen.getByText('容量数据读不到（部分机型不开放）')).toBeTruthy();
    expect(screen.queryByText(/^当前电量/)).toBeNull();
  });
});

const app = (i, extra = {}) => ({
  id: 'Vendor.App' + i,
  name: 'App ' + i,
  version: '1.' + i,
  publisher: 'Vendor',
  suspicious: false,
  ...extra,
});

const READY = { supported: true, available: true, version: 'v1.9.25200' };

describe('software page', () => {
  // `calls`: the app's calls of a page shown before (a fresh store when not given).
  const open = (commands, calls) => renderPage(<Software />, { route: '/software', commands, calls });

  it.each([
    [
      'this system',
      { supported: false, available: false, version: null },
      '软件管理目前仅支持 Windows 设备',
      'macOS / Linux 设备的软件管理能力在后续版本提供。',
    ],
    [
      'a failed status',
      reject('x'),
      '软件管理目前仅支持 Windows 设备',
      'macOS / Linux 设备的软件管理能力在后续版本提供。',
    ],
    [
      'no package manager',
      { supported: true, available: false, version: null },
      '未检测到 Windows 应用安装器（winget）',
      /^请在微软应用商店安装「应用安装器」/,
    ],
  ])('%s: explains why and lists nothing', async (_name, status, title, detail) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = await open({ winget_status: status });
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['winget_status']);
  });

  it('lists upgrades first, with counts once loaded', async () => {
    const installed = deferred();
    await open({
      winget_status: READY,
      winget_list_upgrades: [{ id: 'Git.Git', name: 'Git', version: '2.40', available: '2.45' }],
      winget_list_installed: () => installed.promise,
    });
    expect(screen.getByText('基于 Windows 官方 winget（v1.9.25200）。升级/卸载前都会再跟您确认一次。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '可升级（1）' }).className).toContain('chip-on');
    expect(screen.getByRole('button', { name: '已安装' })).toBeTruthy();
    expect(screen.getByText('2.45').className).toBe('text-success');
    fireEvent.click(screen.getByRole('button', { name: '已安装' }));
    expect(screen.getByText('⏳ 正在读取已安装软件...')).toBeTruthy();
    installed.resolve([app(1)]);
    await settle();
    expect(screen.getByRole('button', { name: '已安装（1）' })).toBeTruthy();
  });

  it('says when everything is up to date, and a failed list counts as empty', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({
      winget_status: { ...READY, version: null },
      winget_list_upgrades: reject('x'),
      winget_list_installed: [],
    });
    expect(screen.getByText(/^基于 Windows 官方 winget（已就绪）/)).toBeTruthy();
    expect(screen.getByText('✅ 所有软件都是最新版本')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[software] list upgrades failed:', 'x');
  });

  it('shows at most 200 installed programs and filters by name, id or publisher', async () => {
    const apps = Array.from({ length: 250 }, (_, i) => app(i));
    apps[7] = app(7, { name: 'Sneaky Toolbar', publisher: 'AdCorp', suspicious: true });
    await open({ winget_status: READY, winget_list_upgrades: [], winget_list_installed: apps });
    fireEvent.click(screen.getByRole('button', { name: '已安装（250）' }));
    expect(screen.getAllByTestId('installed-row')).toHaveLength(200);
    expect(screen.getByText('仅显示前 200 条，请用搜索缩小范围')).toBeTruthy();
    const search = screen.getByPlaceholderText('搜索软件名 / 发布者...');
    for (const [text, count] of [
      ['  ADCORP ', 1],
      ['toolbar', 1],
      ['vendor.app24', 11], // 24, 240 to 249
      ['nothing-like-this', 0],
    ]) {
      fireEvent.change(search, { target: { value: text } });
      expect(screen.queryAllByTestId('installed-row'), text).toHaveLength(count);
    }
    expect(screen.getByText('没有匹配的软件')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'toolbar' } });
    expect(screen.getByText('风险软件')).toBeTruthy();
    expect(screen.getByRole('button', { name: '卸载' }).className).toContain('text-danger');
  });

  it('confirms an upgrade, shows the answer and reloads the upgrades when it worked', async () => {
    const { bridge } = await open({
      winget_status: READY,
      winget_list_upgrades: [{ id: 'Git.Git', name: 'Git', version: '2.40', available: '2.45' }],
      winget_list_installed: [],
      winget_upgrade_one: { ok: true, id: 'Git.Git', message: '升级完成' },
    });
    fireEvent.click(screen.getByRole('button', { name: '升级' }));
    expect(screen.getByText('确认升级「Git」？')).toBeTruthy();
    expect(screen.getByText('将通过 winget 下载并安装最新版本，过程中该软件可能会被重启。')).toBeTruthy();
    fireEvent.click(document.querySelector('.modal-overlay'));
    expect(bridge.callsOf('winget_upgrade_one')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '升级' }));
    fireEvent.click(screen.getByRole('button', { name: '确认升级' }));
    await settle();
    expect(bridge.callsOf('winget_upgrade_one')).toEqual([{ id: 'Git.Git' }]);
    expect(screen.getByText('升级完成')).toBeTruthy();
    expect(bridge.callsOf('winget_list_upgrades')).toHaveLength(2);
    expect(bridge.callsOf('winget_list_installed')).toHaveLength(1);
  });

  it('shows a refused uninstall without reloading, and a failed one as "操作失败："', async () => {
    let answer = { ok: false, id: 'Vendor.App1', message: '软件管理目前仅支持 Windows 设备' };
    const { bridge } = await open({
      winget_status: READY,
      winget_list_upgrades: [],
      winget_list_installed: [app(1)],
      winget_uninstall_one: () => answer,
    });
    fireEvent.click(screen.getByRole('button', { name: '已安装（1）' }));
    fireEvent.click(screen.getByRole('button', { name: '卸载' }));
    expect(screen.getByText('卸载后该软件及其数据将被移除。如有重要数据请先自行备份。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确认卸载' }));
    await settle();
    expect(screen.getByText('软件管理目前仅支持 Windows 设备')).toBeTruthy();
    expect(bridge.callsOf('winget_list_installed')).toHaveLength(1);
    answer = reject('任务被取消');
    fireEvent.click(screen.getByRole('button', { name: '卸载' }));
    fireEvent.click(screen.getByRole('button', { name: '确认卸载' }));
    await settle();
    expect(screen.getByText('操作失败：任务被取消')).toBeTruthy();
  });

  it('left while an upgrade runs: shown running meanwhile, its answer once back, upgraded once', async () => {
    const upgrade = deferred();
    const commands = {
      winget_status: READY,
      winget_list_upgrades: [
        { id: 'A.A', name: 'A', version: '1', available: '2' },
        { id: 'B.B', name: 'B', version: '1', available: '2' },
      ],
      winget_list_installed: [],
      winget_upgrade_one: () => upgrade.promise,
    };
    const first = await open(commands);
    fireEvent.click(screen.getAllByRole('button', { name: '升级' })[1]);
    fireEvent.click(screen.getByRole('button', { name: '确认升级' }));
    first.unmount();
    const second = await open(commands, first.calls);
    const rows = () => screen.getAllByRole('button', { name: /^升级/ }).map((b) => [b.textContent, held(b)]);
    expect(rows()).toEqual([
      ['升级', true],
      ['升级中...', true],
    ]);
    second.unmount();
    upgrade.resolve({ ok: true, id: 'B.B', message: '升级完成' });
    await settle();
    const third = await open(commands, first.calls);
    expect(screen.getByText('升级完成').className).toContain('text-success');
    expect(third.bridge.callsOf('winget_list_upgrades')).toHaveLength(2);
    const upgrades = [first, second, third].map((p) => p.bridge.callsOf('winget_upgrade_one'));
    expect(upgrades).toEqual([[{ id: 'B.B' }], [], []]);
  });

  it('disables every action while one runs', async () => {
    const upgrade = deferred();
    await open({
      winget_status: READY,
      winget_list_upgrades: [
        { id: 'A.A', name: 'A', version: '1', available: '2' },
        { id: 'B.B', name: 'B', version: '1', available: '2' },
      ],
      winget_list_installed: [],
      winget_upgrade_one: () => upgrade.promise,
    });
    fireEvent.click(screen.getAllByRole('button', { name: '升级' })[0]);
    fireEvent.click(screen.getByRole('button', { name: '确认升级' }));
    await settle();
    expect(held(screen.getByRole('button', { name: '升级中...' }))).toBe(true);
    expect(held(screen.getByRole('button', { name: '升级' }))).toBe(true);
    upgrade.resolve({ ok: false, id: 'A.A', message: 'no' });
    await settle();
    expect(screen.getAllByRole('button', { name: '升级' }).map((b) => b.disabled || held(b))).toEqual([false, false]);
  });
});
