// The health score of the home pages, computed from the guardian's last run (or its summary)
// and drawn as a ring. Draws nothing until the guardian state has lines to judge.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge/index.js';
import { listOf } from '../lib/values.js';

const PROBLEM_WORDS = ['未完成', '检测到', '疑似', '缺失', '紧张', '超过', '异常'];

// A line that says "正常" anywhere is fine, whatever else it mentions.
export const isProblemLine = (line) =>
  typeof line === 'string' && !line.includes('正常') && PROBLEM_WORDS.some((w) => line.includes(w));

// The lines of the last history entry, else the summary; null when there is nothing to judge.
export function guardianLines(state) {
  const history = listOf(state?.history);
  const last = history.at(-1);
  const lines = last ? last.lines : state?.last_summary;
  const list = listOf(lines);
  if (!last && list.length === 0) return null;
  return list;
}

const BANDS = [
  { min: 90, label: '优秀', color: 'var(--success)' },
  { min: 70, label: '良好', color: 'var(--primary)' },
  { min: -Infinity, label: '需注意', color: 'var(--warning)' },
];

// {score, problems, label, color} for the guardian state, or null when nothing is drawn.
export function healthScore(state) {
  const lines = guardianLines(state);
  if (lines === null) return null;
  const problems = lines.filter(isProblemLine).length;
  const score = problems === 0 ? 98 : Math.max(40, 95 - 10 * problems);
  const band = BANDS.find((b) => score >= b.min);
  return { score, problems, label: band.label, color: band.color };
}

// The picture is 84 units square, scaled to `size` pixels.
const VIEW = 84;
const RADIUS = 34;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export default function HealthScoreRing({ size = 96 }) {
  const [health, setHealth] = useState(null);

  useEffect(() => {
    let alive = true;
    invoke('get_guardian_state').then(
      (state) => alive && setHealth(healthScore(state)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  if (!health) return null;
  const visible = (CIRCUMFERENCE * health.score) / 100;
  return (
    <div className="health-ring-box" data-testid="health-ring">
      <div className="health-ring" style={{ width: size, height: size }}>
        <svg
          width={size}
          height={size}
          viewBox={`0 0 ${VIEW} ${VIEW}`}
          role="img"
          aria-label={'健康分 ' + health.score}
        >
          <circle cx={VIEW / 2} cy={VIEW / 2} r={RADIUS} fill="none" stroke="#ffffff14" strokeWidth="7" />
          <circle
            className="health-ring-arc"
            cx={VIEW / 2}
            cy={VIEW / 2}
            r={RADIUS}
            fill="none"
            stroke={health.color}
            strokeWidth="7"
            strokeLinecap="round"
            strokeDasharray={`${visible} ${CIRCUMFERENCE}`}
            transform={`rotate(-90 ${VIEW / 2} ${VIEW / 2})`}
          />
          <text
            x="50%"
            y="46%"
            textAnchor="middle"
            dominantBaseline="middle"
            fontSize="20"
            fontWeight="800"
            fill="var(--text)"
          >
            {health.score}
          </text>
          <text x="50%" y="66%" textAnchor="middle" dominantBaseline="middle" fontSize="10" fill="var(--text-dim)">
            健康分
          </text>
        </svg>
      </div>
      <div className="health-ring-caption">
        <span className="bold" style={{ color: health.color }} data-testid="health-band">
          {health.label}
        </span>
        <span className="small dim">{health.problems === 0 ? '没发现啥问题' : health.problems + ' 个问题待处理'}</span>
      </div>
    </div>
  );
}
