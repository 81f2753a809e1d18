// Buttons on the pages whose call runs a while or that give way to what they brought about: the
// focus stays where the user is. While the call runs the button is held (inactive, presses
// ignored) rather than disabled, which would drop the focus to the page; when it goes, its
// replacement takes the focus. The engine's own key events are tested end to end
// (tests/e2e/home_pages.test.mjs); these rows show each page's part without an engine.
import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import ManagedHome from '../src/pages/ManagedHome.jsx';
import Pairing from '../src/pages/Pairing.jsx';
import ServiceDetail from '../src/pages/ServiceDetail.jsx';
import Skills from '../src/pages/Skills.jsx';
import Transfer from '../src/pages/Transfer.jsx';
import { reject } from './fake_bridge.js';
import { advance, held, settle } from './helpers.jsx';
import { deferred, renderPage } from './page_helpers.jsx';

const MANAGED = { logged_in: true, managed: true, device_id: 'dev-1' };
const PRICING = { services: { pc_clean: { name: '深度清理', kind: 'one_shot', price: 9.9, body: 'pc' } } };
const KEY = { enabled: true, pubkey_b64: 'AAAA', fingerprint: '2925' };

beforeEach(() => {
  vi.useFakeTimers();
});

// Each row: the page, the commands it starts with, the command the button's press waits for
// (answered by the test), how the page is brought to show the button, the button, whether it
// is held while the call runs, the answer, and the text the focus then rests on.
const ROWS = [
  {
    name: 'ManagedHome "通知管理员"',
    page: <ManagedHome />,
    route: '/managed',
    commands: { get_login_state: MANAGED, get_pricing: PRICING, list_device_service_requests: [] },
    waits: 'notify_admin_service',
    label: '通知管理员',
    busy: '通知中…',
    answer: { request_id: 'r1', status: 'pending' },
    then: '已通知管理员',
  },
  {
    name: 'service page "通知管理员开通"',
    page: <ServiceDetail />,
    route: '/service/:serviceKey',
    path: '/service/pc_clean',
    commands: { get_login_state: MANAGED, get_pricing: PRICING, list_device_service_requests: [] },
    waits: 'notify_admin_service',
    label: '通知管理员开通',
    busy: '正在通知…',
    answer: null,
    then: '已通知你的管理员，开通后本机自动生效',
  },
  {
    name: 'transfer page "启用互传"',
    page: <Transfer />,
    route: '/transfer',
    commands: {
      linkage_status: { enabled: false },
      linkage_pending_send: [],
      get_login_state: { logged_in: false },
      linkage_list_devices: [],
    },
    waits: 'linkage_enable',
    label: '启用互传',
    busy: '启用互传',
    answer: KEY,
    then: /^已启用 · 公钥指纹后四位：2925/,
  },
  {
    name: 'pairing "点这里重新获取"',
    page: <Pairing />,
    route: '/pairing',
    commands: {
      pair_create_session: { pair_code: '482913', poll_token: 'p', expires_in_sec: 300 },
      pair_poll_status: { status: 'expired' },
    },
    // The first poll finds the code expired.
    reach: () => advance(3000),
    waits: 'pair_create_session',
    label: '点这里重新获取',
    answer: { pair_code: '550123', poll_token: 'p2', expires_in_sec: 300 },
    then: /^550123/,
  },
  {
    name: 'skills "重试"',
    page: <Skills />,
    route: '/skills',
    commands: { get_hardware_id: 'hw', get_skills_summary: reject('网络错误: timeout') },
    waits: 'get_skills_summary',
    label: '重试',
    answer: { learned_count: 2, top_improvement: '开机时间', skills: [] },
    then: /^已学会技能2/,
  },
];

describe('a button whose call runs or that gives way', () => {
  it.each(ROWS)('$name keeps the focus on the page', async (row) => {
    const { bridge } = await renderPage(row.page, { route: row.route, path: row.path, commands: row.commands });
    await row.reach?.();
    const call = deferred();
    bridge.commands[row.waits] = () => call.promise;
    const button = screen.getByRole('button', { name: row.label });
    button.focus();
    fireEvent.click(button);
    await settle();
    const calls = bridge.callsOf(row.waits).length;
    if (row.busy) {
      const shown = screen.getByRole('button', { name: row.busy });
      expect(held(shown)).toBe(true);
      expect(document.activeElement).toBe(shown);
      fireEvent.click(shown);
      await settle();
      expect(bridge.callsOf(row.waits)).toHaveLength(calls);
    } else {
      // Replaced at once by the view that waits for the answer.
      expect(document.activeElement).not.toBe(document.body);
    }
    call.resolve(row.answer);
    await settle();
    expect(screen.queryByRole('button', { name: row.label })).toBeNull();
    const focused = document.activeElement;
    expect(focused).not.toBe(document.body);
    if (typeof row.then === 'string') expect(focused.textContent).toBe(row.then);
    else expect(focused.textContent).toMatch(row.then);
  });
});
