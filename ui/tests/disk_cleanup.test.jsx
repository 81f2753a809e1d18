import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from './fake_bridge.js';
import { formatDiskSize } from '../src/lib/format.js';
import DiskCleanup from '../src/pages/DiskCleanup.jsx';
import { held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const LINUX_SCAN = {
  categories: [],
  total_cleanable_bytes: 0,
  large_files: [],
  notes: ['磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）'],
};

const category = (id, name, size, extra = {}) => ({
  id,
  name,
  size_bytes: size,
  file_count: 3,
  auto_safe: false,
  needs_confirm: false,
  note: '',
  ...extra,
});

const SCAN = {
  categories: [
    category('temp', '系统临时文件', 3 * 1048576, { auto_safe: true, file_count: 120, note: '正在使用的会跳过' }),
    category('browser_cache', '浏览器缓存', 2048, { auto_safe: true }),
    category('recycle_bin', '回收站', 1073741824, { needs_confirm: true }),
  ],
  total_cleanable_bytes: 1073741824 + 3 * 1048576 + 2048,
  large_files: [{ path: '/home/u/Videos/holiday-2023-full-length.mkv', size_mb: 2048 }],
  notes: [],
};

const OUTCOME = {
  results: [
    { id: 'temp', name: '系统临时文件', freed_bytes: 3 * 1048576, files_removed: 118, note: '2 个文件正在使用' },
  ],
  total_freed_bytes: 3 * 1048576,
};

// `calls`: the app's calls of a page shown before (a fresh store when not given).
const open = (commands, calls) => renderPage(<DiskCleanup />, { route: '/rootcause/3', commands, calls });
const box = (name) => screen.getByRole('checkbox', { name: new RegExp(name) });
const cleanButton = () => screen.getByRole('button', { name: /^清理所选|^清理中/ });

beforeEach(() => {
  vi.useFakeTimers();
});

describe('formatDiskSize', () => {
  it.each([
    [undefined, '0 B'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [1073741823, '1024 MB'],
    [1073741824, '1.0 GB'],
    [5.26 * 1073741824, '5.3 GB'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatDiskSize(bytes)).toBe(text);
  });
});

describe('scan', () => {
  it('shows the fixed answer of this system: its note, 0 B and nothing to clean', async () => {
    await open({ scan_disk_cleanup: LINUX_SCAN });
    expect(screen.getByText('可清理 0 B')).toBeTruthy();
    expect(screen.getByText('· 磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）')).toBeTruthy();
    expect(screen.queryAllByRole('checkbox')).toHaveLength(0);
    expect(cleanButton().disabled).toBe(true);
    expect(cleanButton().textContent).toBe('清理所选（0 B）');
  });

  it('pulses while scanning', async () => {
    await open({ scan_disk_cleanup: () => new Promise(() => {}) });
    expect(screen.getByText('⏳ 正在扫描各类垃圾...').className).toContain('scanning');
  });

  it('keeps a failed scan as a note', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open({ scan_disk_cleanup: reject('读取失败') });
    expect(error).toHaveBeenCalledWith('[disk] scan failed:', '读取失败');
    expect(screen.getByText('· 扫描失败：读取失败')).toBeTruthy();
    expect(screen.getByText('可清理 0 B')).toBeTruthy();
  });

  it('preselects exactly the categories that daily maintenance cleans', async () => {
    await open({ scan_disk_cleanup: SCAN });
    expect([box('系统临时文件').checked, box('浏览器缓存').checked, box('回收站').checked]).toEqual([
      true,
      true,
      false,
    ]);
    expect(screen.getByText('可清理 1.0 GB')).toBeTruthy();
    expect(cleanButton().textContent).toBe('清理所选（3 MB）');
    expect(screen.getByText('120 个文件 · 正在使用的会跳过')).toBeTruthy();
    expect(screen.getAllByText('每日自动维护会清')).toHaveLength(2);
    expect(screen.getAllByText('不可恢复')).toHaveLength(1);
  });

  it('lists large files with the full path as tooltip', async () => {
    await open({ scan_disk_cleanup: SCAN });
    expect(screen.getByText(/^超过 500MB 的文件 Top 1，我们只提示/)).toBeTruthy();
    const path = screen.getByText('/home/u/Videos/holiday-2023-full-length.mkv');
    expect(path.getAttribute('title')).toBe('/home/u/Videos/holiday-2023-full-length.mkv');
    expect(screen.getByText('2048 MB')).toBeTruthy();
  });

  it('"重新扫描" scans again and preselects again', async () => {
    const { bridge } = await open({ scan_disk_cleanup: SCAN });
    fireEvent.click(box('系统临时文件'));
    fireEvent.click(screen.getByRole('button', { name: '重新扫描' }));
    await settle();
    expect(bridge.callsOf('scan_disk_cleanup')).toHaveLength(2);
    expect(box('系统临时文件').checked).toBe(true);
  });

  it('goes back to the start route', async () => {
    await open({ scan_disk_cleanup: LINUX_SCAN });
    fireEvent.click(screen.getByRole('button', { name: '‹ 返回' }));
    expect(navigatedTo()).toBe('/');
  });
});

describe('confirmation and clean', () => {
  it.each([
    ['without the recycle bin', [], '开始清理', false, ['系统临时文件', '浏览器缓存'], ['temp', 'browser_cache']],
    [
      'with the recycle bin',
      ['回收站'],
      '我已确认，开始清理',
      true,
      ['系统临时文件', '浏览器缓存', '回收站'],
      ['temp', 'browser_cache', 'recycle_bin'],
    ],
  ])('%s', async (_name, toggles, confirmText, recycle, lines, ids) => {
    const { bridge } = await open({ scan_disk_cleanup: SCAN, clean_disk_categories: OUTCOME });
    for (const name of toggles) fireEvent.click(box(name));
    fireEvent.click(cleanButton());
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('h2').textContent).toBe('确认清理 ' + lines.length + ' 类？');
    expect([...dialog.querySelectorAll('p')].map((p) => p.textContent)).toEqual(
      lines.map(
        (name) => '✓ ' + name + '（' + formatDiskSize(SCAN.categories.find((c) => c.name === name).size_bytes) + '）',
      ),
    );
    expect(dialog.textContent.includes('⚠️ 您勾选了回收站：清空后文件不可恢复，请确认里面没有误删的重要文件。')).toBe(
      recycle,
    );
    expect(dialog.textContent).toContain('🛡️ 浏览器缓存只清缓存文件，Cookies、登录状态、书签都不会动');
    fireEvent.click(screen.getByRole('button', { name: confirmText }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('clean_disk_categories')).toEqual([{ categoryIds: ids, recycleConfirmed: recycle }]);
  });

  it('"再想想" and a click outside close the dialog without cleaning', async () => {
    const { bridge } = await open({ scan_disk_cleanup: SCAN });
    fireEvent.click(cleanButton());
    fireEvent.click(screen.getByRole('button', { name: '再想想' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(cleanButton());
    fireEvent.click(screen.getByRole('dialog'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.click(document.querySelector('.modal-overlay'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('clean_disk_categories')).toEqual([]);
  });

  it('shows the outcome, scans again and selects nothing afterwards', async () => {
    const clean = deferred();
    const { bridge } = await open({ scan_disk_cleanup: SCAN, clean_disk_categories: () => clean.promise });
    fireEvent.click(cleanButton());
    fireEvent.click(screen.getByRole('button', { name: '开始清理' }));
    await settle();
    expect(cleanButton().textContent).toBe('清理中...');
    expect(held(cleanButton())).toBe(true);
    expect(held(screen.getByRole('button', { name: '重新扫描' }))).toBe(true);
    clean.resolve(OUTCOME);
    await settle();
    expect(bridge.callsOf('scan_disk_cleanup')).toHaveLength(2);
    expect(screen.getByText('✅ 清理完成，共释放 3 MB')).toBeTruthy();
    expect(screen.getByText('· 系统临时文件：释放 3 MB（118 个文件） — 2 个文件正在使用')).toBeTruthy();
    expect(screen.getAllByRole('checkbox').map((b) => b.checked)).toEqual([false, false, false]);
    expect(cleanButton().disabled).toBe(true);
    // a scan the user asks for drops the outcome
    fireEvent.click(screen.getByRole('button', { name: '重新扫描' }));
    await settle();
    expect(screen.queryByText(/^✅ 清理完成/)).toBeNull();
  });

  it('left while it cleans: shown running meanwhile, its outcome once back, cleaned once', async () => {
    const clean = deferred();
    const first = await open({ scan_disk_cleanup: SCAN, clean_disk_categories: () => clean.promise });
    fireEvent.click(cleanButton());
    fireEvent.click(screen.getByRole('button', { name: '开始清理' }));
    first.unmount();
    const again = { scan_disk_cleanup: SCAN, clean_disk_categories: OUTCOME };
    const second = await open(again, first.calls);
    expect(cleanButton().textContent).toBe('清理中...');
    expect(held(cleanButton())).toBe(true);
    fireEvent.click(cleanButton());
    expect(screen.queryByRole('dialog')).toBeNull();
    second.unmount();
    clean.resolve(OUTCOME);
    await settle();
    const third = await open(again, first.calls);
    expect(screen.getByText('✅ 清理完成，共释放 3 MB')).toBeTruthy();
    expect(screen.getAllByRole('checkbox').map((b) => b.checked)).toEqual([false, false, false]);
    expect(third.bridge.callsOf('scan_disk_cleanup')).toHaveLength(1);
    const cleans = [first, second, third].map((p) => p.bridge.callsOf('clean_disk_categories').length);
    expect(cleans).toEqual([1, 0, 0]);
  });

  it('alerts a failed clean and keeps the selection', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { bridge } = await open({ scan_disk_cleanup: SCAN, clean_disk_categories: reject('磁盘忙') });
    fireEvent.click(cleanButton());
    fireEvent.click(screen.getByRole('button', { name: '开始清理' }));
    await settle();
    expect(error).toHaveBeenCalledWith('[disk] clean failed:', '磁盘忙');
    expect(alert).toHaveBeenCalledWith('清理失败：磁盘忙');
    expect(bridge.callsOf('scan_disk_cleanup')).toHaveLength(1);
    expect(cleanButton().disabled).toBe(false);
  });
});
