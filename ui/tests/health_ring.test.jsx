import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, reject } from './fake_bridge.js';
import HealthScoreRing, { healthScore } from '../src/components/HealthScoreRing.jsx';
import { settle } from './helpers.jsx';

const OK = '垃圾清理完成';
const BAD = '检测到 3 个可疑启动项';
const run = (lines, at = 1700000000) => ({ at, lines });
const problems = (n) => Array.from({ length: n }, (_, i) => `磁盘空间紧张 ${i}`);

beforeEach(() => {
  vi.useFakeTimers();
});

describe('health score', () => {
  it.each([
    [
      'one "检测到" line and one saying both "异常" and "正常"',
      { history: [run([BAD, '网络异常，已恢复正常'])] },
      85,
      '良好',
      'var(--primary)',
      1,
    ],
    ['no problem', { history: [run([OK, '补丁检查：无'])] }, 98, '优秀', 'var(--success)', 0],
    ['two problems', { history: [run(problems(2))] }, 75, '良好', 'var(--primary)', 2],
    ['three problems', { history: [run(problems(3))] }, 65, '需注意', 'var(--warning)', 3],
    ['five problems', { history: [run(problems(5))] }, 45, '需注意', 'var(--warning)', 5],
    ['six problems reach the floor', { history: [run(problems(6))] }, 40, '需注意', 'var(--warning)', 6],
    ['nine problems stay at the floor', { history: [run(problems(9))] }, 40, '需注意', 'var(--warning)', 9],
    [
      'each problem word counts',
      { last_summary: ['任务未完成', '疑似木马', '驱动缺失', '温度超过阈值'] },
      55,
      '需注意',
      'var(--warning)',
      4,
    ],
    [
      'the last run, not an earlier one nor the summary',
      { history: [run(problems(4)), run([OK])], last_summary: problems(4) },
      98,
      '优秀',
      'var(--success)',
      0,
    ],
    [
      'a last run without lines is judged as clean',
      { history: [run([])], last_summary: problems(3) },
      98,
      '优秀',
      'var(--success)',
      0,
    ],
    ['the summary when there is no run', { history: [], last_summary: [BAD] }, 85, '良好', 'var(--primary)', 1],
  ])('%s', (_name, state, score, label, color, count) => {
    expect(healthScore(state)).toEqual({ score, label, color, problems: count });
  });

  it.each([
    ['no run and an empty summary', { history: [], last_summary: [] }],
    ['the default state', {}],
    ['no state at all', null],
  ])('nothing to judge: %s', (_name, state) => {
    expect(healthScore(state)).toBeNull();
  });
});

describe('HealthScoreRing', () => {
  it('draws the score in the band colour with its caption', async () => {
    installFakeBridge({ commands: { get_guardian_state: { history: [run([BAD, OK])], last_summary: [] } } });
    const { container } = render(<HealthScoreRing size={84} />);
    await settle();
    const svg = container.querySelector('svg');
    expect(svg.getAttribute('width')).toBe('84');
    expect(svg.getAttribute('viewBox')).toBe('0 0 84 84');
    const arc = container.querySelector('.health-ring-arc');
    expect(arc.getAttribute('stroke')).toBe('var(--primary)');
    // 85 % of the circumference is drawn
    const [drawn, whole] = arc.getAttribute('stroke-dasharray').split(' ').map(Number);
    expect(drawn / whole).toBeCloseTo(0.85, 6);
    expect(whole).toBeCloseTo(2 * Math.PI * 34, 6);
    expect(svg.textContent).toBe('85健康分');
    expect(screen.getByTestId('health-band').textContent).toBe('良好');
    expect(screen.getByText('1 个问题待处理')).toBeTruthy();
    expect(container.querySelector('.health-ring')).not.toBeNull();
  });

  it('says nothing was found when the run is clean', async () => {
    installFakeBridge({ commands: { get_guardian_state: { history: [run([OK])] } } });
    render(<HealthScoreRing />);
    await settle();
    expect(screen.getByText('没发现啥问题')).toBeTruthy();
    expect(document.querySelector('svg').getAttribute('width')).toBe('96');
  });

  it.each([
    ['the guardian state fails', reject('Command get_guardian_state not found')],
    ['there is nothing to judge', { history: [], last_summary: [] }],
  ])('draws nothing when %s', async (_name, answer) => {
    installFakeBridge({ commands: { get_guardian_state: answer } });
    const { container } = render(<HealthScoreRing />);
    await settle();
    expect(container.innerHTML).toBe('');
  });
});
