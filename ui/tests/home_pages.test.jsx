import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import LinkageAuthSection from '../src/components/LinkageAuthSection.jsx';
import { activityTime } from '../src/lib/format.js';
import ManagedHome, { LOGIN_POLL_MS, playbookLabel } from '../src/pages/ManagedHome.jsx';
import ServiceDetail from '../src/pages/ServiceDetail.jsx';
import WorkHome from '../src/pages/WorkHome.jsx';
import { advance, held, settle } from './helpers.jsx';
import { deferred, navigatedTo, renderPage } from './page_helpers.jsx';

const HW = '0123456789abcdef0123456789abcdef';
const notFound = (cmd) => reject(`Command ${cmd} not found`);
const PRICING = {
  services: {
    pc_clean: { name: '深度清理', kind: 'one_shot', price: 9.9, body: 'pc' },
    'a b/c': { name: '互传加速', prices: { month: 5 }, body: 'linkage', free_tier: '每月 1 GB' },
    srv_audit: { name: '服务器审计', prices: { year: 99 }, body: 'server' },
    bare: { name: '无价服务', body: 'pc' },
  },
};

const LOCAL = {
  get_login_state: { logged_in: false, managed: false },
  get_device_name: 'study-pc',
  get_hardware_id: HW,
  get_guardian_state: notFound('get_guardian_state'),
  get_pricing: notFound('get_pricing'),
};

const MANAGED = {
  get_login_state: { logged_in: true, managed: true, device_id: 'dev-1' },
  get_device_name: 'study-pc',
  get_hardware_id: HW,
  get_guardian_state: notFound('get_guardian_state'),
  get_pricing: notFound('get_pricing'),
  list_device_service_requests: notFound('list_device_service_requests'),
  get_linkage_settings: notFound('get_linkage_settings'),
  get_device_activity: notFound('get_device_activity'),
};

async function open(route, page, commands) {
  const { bridge } = await renderPage(page, { route, commands });
  return bridge;
}

const textOf = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

beforeEach(() => {
  vi.useFakeTimers();
});

describe('WorkHome', () => {
  it('goes to the managed home when this computer is managed', async () => {
    const bridge = await open('/work', <WorkHome />, { ...LOCAL, get_login_state: { logged_in: true, managed: true } });
    expect(navigatedTo()).toBe('/managed');
    expect(bridge.callsOf('get_device_name')).toEqual([]);
  });

  it('describes the local computer while nobody manages it', async () => {
    await open('/work', <WorkHome />, { ...LOCAL, get_login_state: { logged_in: true, managed: false } });
    expect(navigatedTo()).toBeNull();
    expect(screen.getByText('正在本机守护这台电脑（study-pc），无需登录。')).toBeTruthy();
    expect(screen.getByText('01234567…')).toBeTruthy();
    expect(screen.getByText('运行中（每 60 秒心跳）')).toBeTruthy();
    expect(screen.getByText('尚未接入托管')).toBeTruthy();
    expect(
      screen.getByText(
        '尚未接入托管：目前只在这台电脑上本地工作。登录账号或让家人扫码托管后， 才能在手机 / 网页上看到这台电脑的状态并远程管理； 接入后这里还会记录 Vintaro 为这台电脑做过的每一件事。',
      ),
    ).toBeTruthy();
    // the sections whose commands failed are left out, the ring with them
    expect(screen.queryByText('🛡️ 最近它悄悄做的事')).toBeNull();
    expect(screen.queryByText('✨ 这台电脑还能做的事')).toBeNull();
    expect(screen.queryByTestId('health-ring')).toBeNull();
  });

  it('shows "加载中..." until the hardware id is known, and no name when there is none', async () => {
    await open('/work', <WorkHome />, { ...LOCAL, get_device_name: reject('x'), get_hardware_id: pending() });
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(screen.getByText('正在本机守护这台电脑，无需登录。')).toBeTruthy();
  });

  it('logs a failed login query and still describes the computer', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('/work', <WorkHome />, { ...LOCAL, get_login_state: reject('boom') });
    expect(error).toHaveBeenCalledWith('[work] init failed:', 'boom');
    expect(navigatedTo()).toBeNull();
    expect(screen.getByText('01234567…')).toBeTruthy();
  });

  it('shows at most three lines of the last guardian run', async () => {
    const lines = ['垃圾清理完成', '开机项审计完成', '补丁检查完成', '第四行不显示'];
    await open('/work', <WorkHome />, {
      ...LOCAL,
      get_guardian_state: {
        history: [
          { at: 1, lines: ['旧的'] },
          { at: 1700000000, lines },
        ],
        last_summary: [],
      },
    });
    expect(screen.getByText('🛡️ 最近它悄悄做的事')).toBeTruthy();
    expect(screen.getByText(new Date(1700000000 * 1000).toLocaleString('zh-CN'))).toBeTruthy();
    for (const line of lines.slice(0, 3)) expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByText('第四行不显示')).toBeNull();
    expect(screen.queryByText('旧的')).toBeNull();
    // the ring judges the same run
    expect(screen.getByTestId('health-band').textContent).toBe('优秀');
  });

  it('lists the services for this computer and opens their detail page', async () => {
    await open('/work', <WorkHome />, { ...LOCAL, get_pricing: PRICING });
    const rows = textOf('.list-row');
    expect(rows).toEqual(['深度清理¥9.90/次 介绍 ›', '互传加速¥5.00/月 介绍 ›', '无价服务 介绍 ›']);
    fireEvent.click(screen.getByText('互传加速'));
    expect(navigatedTo()).toBe('/service/a%20b%2Fc');
  });

  it('reaches a service row with Tab and opens it with Enter', async () => {
    await open('/work', <WorkHome />, { ...LOCAL, get_pricing: PRICING });
    const row = screen.getByText('互传加速').closest('.list-row');
    expect(row.tabIndex).toBe(0);
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(navigatedTo()).toBe('/service/a%20b%2Fc');
  });

  it.each([['显示配对码 →'], ['由家人托管（显示配对码）']])('"%s" opens pairing', async (label) => {
    await open('/work', <WorkHome />, LOCAL);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(navigatedTo()).toBe('/pairing');
  });
});

describe('ManagedHome', () => {
  it.each([
    ['logged out', { logged_in: false, managed: false }, '/work'],
    ['logged in but not managed', { logged_in: true, managed: false }, '/'],
  ])('leaves when %s', async (_name, state, to) => {
    await open('/managed', <ManagedHome />, { ...MANAGED, get_login_state: state });
    expect(navigatedTo()).toBe(to);
  });

  it('shows the device and nothing of the sections whose commands fail', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('/managed', <ManagedHome />, MANAGED);
    expect(navigatedTo()).toBeNull();
    expect(screen.getByText('🛡️ 已由家人托管 · 运行正常')).toBeTruthy();
    expect(screen.getByText('study-pc')).toBeTruthy();
    expect(screen.getByText('01234567…')).toBeTruthy();
    expect(screen.getByText('运行中（每 60 秒心跳上报）')).toBeTruthy();
    expect(screen.queryByTestId('linkage-auth')).toBeNull();
    expect(screen.queryByTestId('activity')).toBeNull();
    expect(screen.queryByText(/位置追踪已开启/)).toBeNull();
    expect(screen.queryByText('✨ 这台电脑还能做的事')).toBeNull();
    expect(error).not.toHaveBeenCalled();
  });

  it('logs a failed login query and shows dashes', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('/managed', <ManagedHome />, { ...MANAGED, get_login_state: reject('boom') });
    expect(error).toHaveBeenCalledWith('[managed] init failed:', 'boom');
    expect(textOf('.kv-v').slice(0, 2)).toEqual(['—', '—']);
  });

  it('tells that location tracking is on', async () => {
    const bridge = await open('/managed', <ManagedHome />, {
      ...MANAGED,
      get_linkage_settings: { location: true, ring: false, transfer: true },
    });
    expect(bridge.callsOf('get_linkage_settings')[0]).toEqual({ deviceId: null });
    expect(
      screen.getByText('📍 位置追踪已开启，你的管理员可以看到本机大概位置。不想被看到可在下方「联动授权」里关掉。'),
    ).toBeTruthy();
  });

  describe('activity', () => {
    it('says that nothing happened yet', async () => {
      await open('/managed', <ManagedHome />, { ...MANAGED, get_device_activity: [] });
      expect(screen.getByText('🧠 Vintaro 为这台电脑做过的事')).toBeTruthy();
      expect(screen.getByText('还没有动静——Vintaro 做的工作都会记在这里。')).toBeTruthy();
    });

    it('shows the first ten entries with their names, states and times', async () => {
      const items = [
        {
          task_id: 't0',
          playbook_name: 'pc_clean@3',
          state: 'done',
          state_label: '已完成',
          summary: '清理了 1.2 GB',
          created_at: '2024-03-05T08:07:00',
        },
        {
          task_id: 't1',
          playbook_name: 'custom_fix',
          state: 'running',
          state_label: null,
          summary: null,
          created_at: 'not a date',
        },
        ...Array.from({ length: 10 }, (_, i) => ({
          task_id: `x${i}`,
          playbook_name: 'pc_checkup',
          state: 'queued',
          created_at: null,
        })),
      ];
      await open('/managed', <ManagedHome />, { ...MANAGED, get_device_activity: items });
      const rows = [...screen.getByTestId('activity').querySelectorAll('.settings-row')];
      expect(rows).toHaveLength(10);
      expect(rows[0].textContent).toBe('垃圾清理 已完成清理了 1.2 GB3-5 08:07');
      expect(rows[1].textContent).toBe('custom_fix running—');
      expect(rows[9].textContent).toBe('电脑体检 queued—');
    });
  });

  it.each([
    ['pc_checkup', '电脑体检'],
    ['pc_reinstall@2', '重装焕新'],
    ['pc_startup_audit', '开机项审计'],
    ['pc_patch_check', '补丁检查'],
    ['server_checkup', '服务器体检'],
    ['server_security_audit@1@x', '安全审计'],
    ['patrol_readonly', '只读巡检'],
    ['toString', 'toString'],
    ['other@1', 'other@1'],
    [undefined, '运维任务'],
    ['', '运维任务'],
  ])('playbook %s is shown as %s', (name, shown) => {
    expect(playbookLabel(name)).toBe(shown);
  });

  it.each([
    ['2024-12-25T23:59:00', '12-25 23:59'],
    ['2024-01-02T03:04:00', '1-2 03:04'],
    [null, '—'],
    ['yesterday', '—'],
  ])('activity time %s is %s', (text, shown) => {
    expect(activityTime(text)).toBe(shown);
  });

  describe('services', () => {
    it('shows the pending requests as notified and notifies the others', async () => {
      let answer;
      const bridge = await open('/managed', <ManagedHome />, {
        ...MANAGED,
        get_pricing: PRICING,
        list_device_service_requests: [
          { request_id: 'r1', service_key: 'pc_clean', status: 'pending' },
          { request_id: 'r2', service_key: 'bare', status: 'dismissed' },
        ],
        notify_admin_service: () => new Promise((r) => (answer = r)),
      });
      const rows = textOf('.settings-row');
      expect(rows).toEqual([
        '深度清理 介绍 ›¥9.90/次已通知管理员',
        '互传加速 介绍 ›¥5.00/月 · 免费版含：每月 1 GB通知管理员',
        '无价服务 介绍 ›通知管理员',
      ]);
      const [first] = screen.getAllByRole('button', { name: '通知管理员' });
      fireEvent.click(first);
      expect(held(screen.getByRole('button', { name: '通知中…' }))).toBe(true);
      expect(bridge.callsOf('notify_admin_service')).toEqual([{ serviceKey: 'a b/c' }]);
      answer({ request_id: 'r3', status: 'pending', deduped: false, message: null });
      await settle();
      expect(screen.getAllByText('已通知管理员')).toHaveLength(2);
      expect(screen.getAllByTitle('查看功能介绍与使用指南')).toHaveLength(3);
    });

    // The notice belongs to the app: the page opened again while it runs shows it running, and
    // takes its answer, also when the cloud's list of requests does not have it yet.
    it.each([
      ['the managed home', '/managed', '/managed', <ManagedHome />, '通知管理员', '通知中…', '已通知管理员'],
      [
        'the service page',
        '/service/:serviceKey',
        '/service/bare',
        <ServiceDetail />,
        '通知管理员开通',
        '正在通知…',
        '已通知你的管理员，开通后本机自动生效',
      ],
    ])(
      '%s, left while it notifies the manager and opened again, shows it and its answer; sent once',
      async (_name, route, path, page, label, busy, notified) => {
        const answer = deferred();
        const commands = {
          ...MANAGED,
          get_pricing: { services: { bare: PRICING.services.bare } },
          list_device_service_requests: [],
          notify_admin_service: () => answer.promise,
        };
        const first = await renderPage(page, { route, path, commands });
        fireEvent.click(screen.getByRole('button', { name: label }));
        first.unmount();
        const second = await renderPage(page, { route, path, commands, calls: first.calls });
        expect(held(screen.getByRole('button', { name: busy }))).toBe(true);
        fireEvent.click(screen.getByRole('button', { name: busy }));
        answer.resolve({ request_id: 'r9', status: 'pending', deduped: false });
        await settle();
        expect(screen.getByText(notified)).toBeTruthy();
        expect(screen.queryByRole('button', { name: label })).toBeNull();
        expect([first, second].map((p) => p.bridge.callsOf('notify_admin_service'))).toEqual([
          [{ serviceKey: 'bare' }],
          [],
        ]);
      },
    );

    it('reaches a service name with Tab and opens it with Enter, but not through its button', async () => {
      await open('/managed', <ManagedHome />, { ...MANAGED, get_pricing: PRICING, list_device_service_requests: [] });
      const [link] = screen.getAllByTitle('查看功能介绍与使用指南');
      expect(link.tabIndex).toBe(0);
      fireEvent.keyDown(screen.getAllByRole('button', { name: '通知管理员' })[0], { key: 'Enter' });
      expect(navigatedTo()).toBeNull();
      fireEvent.keyDown(link, { key: 'Enter' });
      expect(navigatedTo()).toBe('/service/pc_clean');
    });

    it('shows a failed notification under the name and brings the button back', async () => {
      await open('/managed', <ManagedHome />, {
        ...MANAGED,
        get_pricing: { services: { bare: PRICING.services.bare } },
        list_device_service_requests: [],
        notify_admin_service: reject('未登录，请先用手机号 + 验证码登录'),
      });
      fireEvent.click(screen.getByRole('button', { name: '通知管理员' }));
      await settle();
      expect(screen.getByText('未登录，请先用手机号 + 验证码登录').className).toContain('text-danger');
      expect(screen.getByRole('button', { name: '通知管理员' }).disabled).toBe(false);
    });

    it('opens the detail page from the name', async () => {
      await open('/managed', <ManagedHome />, { ...MANAGED, get_pricing: PRICING });
      fireEvent.click(screen.getByText('深度清理'));
      expect(navigatedTo()).toBe('/service/pc_clean');
    });
  });

  describe('login poll', () => {
    it('asks every 30 s and goes to the work page once logged out', async () => {
      let state = MANAGED.get_login_state;
      const bridge = await open('/managed', <ManagedHome />, { ...MANAGED, get_login_state: () => state });
      expect(bridge.callsOf('get_login_state')).toHaveLength(1);
      await advance(LOGIN_POLL_MS);
      expect(bridge.callsOf('get_login_state')).toHaveLength(2);
      expect(navigatedTo()).toBeNull();
      state = { logged_in: false, managed: false };
      await advance(LOGIN_POLL_MS);
      expect(navigatedTo()).toBe('/work');
      await advance(5 * LOGIN_POLL_MS);
      expect(bridge.callsOf('get_login_state')).toHaveLength(3);
    });

    it('never starts a call while the previous one is in flight, and ignores failures', async () => {
      let calls = 0;
      const answers = [];
      const bridge = await open('/managed', <ManagedHome />, {
        ...MANAGED,
        get_login_state: () => {
          calls += 1;
          if (calls === 1) return MANAGED.get_login_state;
          return new Promise((resolve, fail) => answers.push({ resolve, fail }));
        },
      });
      await advance(3 * LOGIN_POLL_MS);
      expect(bridge.callsOf('get_login_state')).toHaveLength(2);
      answers[0].fail('busy');
      await advance(LOGIN_POLL_MS);
      expect(bridge.callsOf('get_login_state')).toHaveLength(3);
      expect(navigatedTo()).toBeNull();
    });

    it('stops when the page is left', async () => {
      const { bridge, unmount } = await renderPage(<ManagedHome />, { route: '/managed', commands: MANAGED });
      unmount();
      await advance(3 * LOGIN_POLL_MS);
      expect(bridge.callsOf('get_login_state')).toHaveLength(1);
    });
  });
});

describe('LinkageAuthSection', () => {
  const SETTINGS = { location: true, ring: true, transfer: false };
  const switches = () => screen.getAllByRole('switch');
  const states = () => switches().map((s) => s.getAttribute('aria-checked'));

  async function openSection(commands) {
    const { bridge } = await renderPage(<LinkageAuthSection />, { route: '/', commands });
    return bridge;
  }

  it('is not shown while the settings are unknown', async () => {
    await openSection({ get_linkage_settings: pending() });
    expect(screen.queryByText('🔗 联动授权')).toBeNull();
  });

  it('shows the three permissions in order', async () => {
    await openSection({ get_linkage_settings: SETTINGS });
    expect(screen.getByText('关掉后对应功能立即对这台设备停用；每次使用都会记在「工作动态」里')).toBeTruthy();
    expect(switches().map((s) => s.getAttribute('aria-label'))).toEqual(['位置追踪', '远程呼叫', '互传接收']);
    expect(states()).toEqual(['true', 'true', 'false']);
    expect(screen.getByText('允许管理员让这台设备响铃（找设备时用）')).toBeTruthy();
  });

  it('sends only the changed key, holds every switch meanwhile and takes the answer', async () => {
    let answer;
    const bridge = await openSection({
      get_linkage_settings: SETTINGS,
      put_linkage_settings: () => new Promise((r) => (answer = r)),
    });
    fireEvent.click(switches()[1]);
    expect(bridge.callsOf('put_linkage_settings')).toEqual([
      { deviceId: null, location: null, ring: false, transfer: null },
    ]);
    // Held, not disabled: the switch pressed keeps the keyboard focus.
    expect(switches().map(held)).toEqual([true, true, true]);
    fireEvent.click(switches()[2]);
    expect(bridge.callsOf('put_linkage_settings')).toHaveLength(1);
    answer({ location: true, ring: false, transfer: false });
    await settle();
    expect(states()).toEqual(['true', 'false', 'false']);
    expect(switches().some(held)).toBe(false);
  });

  it('keeps the old state when the change fails', async () => {
    const bridge = await openSection({
      get_linkage_settings: SETTINGS,
      put_linkage_settings: reject('网络错误: timeout'),
    });
    fireEvent.click(switches()[2]);
    await settle();
    expect(bridge.callsOf('put_linkage_settings')[0]).toEqual({
      deviceId: null,
      location: null,
      ring: null,
      transfer: true,
    });
    expect(states()).toEqual(['true', 'true', 'false']);
    expect(held(switches()[2])).toBe(false);
  });
});
