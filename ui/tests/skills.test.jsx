import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pending, reject } from './fake_bridge.js';
import Skills, { confidenceBar, skillStatus } from '../src/pages/Skills.jsx';
import { settle } from './helpers.jsx';
import { renderPage } from './page_helpers.jsx';

const HW = '0123456789abcdef0123456789abcdef';

async function open(summary) {
  const { bridge } = await renderPage(<Skills />, {
    route: '/skills',
    commands: { get_hardware_id: HW, get_skills_summary: summary },
  });
  return bridge;
}

const cards = () => [...document.querySelectorAll('.skill-card')];

beforeEach(() => {
  vi.useFakeTimers();
});

describe('skills page', () => {
  it('loads with the hardware id and shows the totals and each skill', async () => {
    const bridge = await open({
      learned_count: 3,
      top_improvement: '开机时间',
      skills: [
        {
          skill_key: 'm1.startup.trim',
          status: 'active',
          confidence: 0.795,
          times_used: 12,
          symptom_tags: ['开机慢', '卡顿'],
        },
        { skill_key: 'm8.dns.reset', status: 'retired', confidence: 0.5, times_used: null, symptom_tags: [] },
      ],
    });
    expect(bridge.callsOf('get_skills_summary')).toEqual([{ hardwareId: HW }]);
    expect(screen.getByText('每次治疗/重装成功收尾都会累积经验，N 次同类成功会自动晋升为可复用技能。')).toBeTruthy();
    expect(screen.getByText('3')).toBeTruthy();
    expect(screen.getByText('开机时间')).toBeTruthy();
    expect(screen.getByText('技能列表')).toBeTruthy();
    const [first, second] = cards();
    expect(first.textContent).toBe('m1.startup.trim已启用80%已用 12 次 · 适用：开机慢 / 卡顿');
    expect(first.querySelector('.confidence-fill').style.width).toBe('80%');
    expect(first.querySelector('.badge').className).toBe('badge badge-success');
    expect(second.textContent).toBe('m8.dns.resetretired50%已用 0 次');
    expect(second.querySelector('.badge').className).toBe('badge badge-stone');
  });

  it('shows zero, "（暂无）" and the learning card without skills', async () => {
    await open({ skills: [] });
    expect(screen.getByText('0')).toBeTruthy();
    expect(screen.getByText('（暂无）')).toBeTruthy();
    expect(screen.getByText('我还在学习')).toBeTruthy();
    expect(screen.queryByText('技能列表')).toBeNull();
  });

  it('shows a failure and loads again on "重试"', async () => {
    const bridge = await open(reject('server returned 503 Service Unavailable'));
    expect(screen.getByText('拉取失败：server returned 503 Service Unavailable')).toBeTruthy();
    bridge.commands.get_skills_summary = pending();
    fireEvent.click(screen.getByText('重试'));
    await settle();
    expect(screen.getByText('加载中…')).toBeTruthy();
    expect(bridge.callsOf('get_skills_summary')).toHaveLength(2);
  });

  it.each([
    [0.795, 80, 'var(--success)'],
    [0.8, 80, 'var(--success)'],
    [0.794, 79, 'var(--warning)'],
    [0.5, 50, 'var(--warning)'],
    [0.494, 49, 'var(--text-muted)'],
    [undefined, 0, 'var(--text-muted)'],
  ])('confidence %s is %s%% in %s', (confidence, percent, color) => {
    expect(confidenceBar(confidence)).toEqual({ percent, color });
  });

  it.each([
    ['candidate', '候选', 'warning'],
    ['active', '已启用', 'success'],
    ['disabled', '已禁用', 'stone'],
    ['archived', 'archived', 'stone'],
    ['constructor', 'constructor', 'stone'],
    [null, '—', 'stone'],
  ])('status %s is %s on %s', (status, label, tone) => {
    expect(skillStatus(status)).toEqual({ label, tone });
  });
});
