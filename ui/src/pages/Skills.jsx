// What the learning engine has distilled from past treatments and reinstalls.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../lib/error_text.js';
import { invoke } from '../bridge/index.js';
import { Badge, Card, FocusSpot, Page, SectionTitle } from '../components/kit.jsx';
import { listOf } from '../lib/values.js';

const STATUS = {
  candidate: { label: '候选', tone: 'warning' },
  active: { label: '已启用', tone: 'success' },
  disabled: { label: '已禁用', tone: 'stone' },
};

// A known status in words with its tone; any other value as it is, on a stone badge.
export function skillStatus(status) {
  if (status === null || status === undefined || status === '') return { label: '—', tone: 'stone' };
  return Object.hasOwn(STATUS, status) ? STATUS[status] : { label: String(status), tone: 'stone' };
}

// The confidence (0 to 1) as a whole percentage and the colour of its bar.
export function confidenceBar(confidence) {
  const percent = Math.round((Number(confidence) || 0) * 100);
  const color = percent >= 80 ? 'var(--success)' : percent >= 50 ? 'var(--warning)' : 'var(--text-muted)';
  return { percent, color };
}

export default function Skills() {
  const [state, setState] = useState({ phase: 'loading' });
  const request = useRef(0);

  const load = useCallback(async () => {
    const n = ++request.current;
    setState({ phase: 'loading' });
    try {
      const hardwareId = await invoke('get_hardware_id');
      const summary = await invoke('get_skills_summary', { hardwareId });
      if (n === request.current) setState({ phase: 'done', summary: summary ?? {} });
    } catch (e) {
      if (n === request.current) setState({ phase: 'error', error: errorText(e) });
    }
  }, []);

  useEffect(() => {
    load();
    return () => {
      request.current += 1;
    };
  }, [load]);

  const title = <span className="gradient-text">Vintaro 进化</span>;
  const subtitle = '每次治疗/重装成功收尾都会累积经验，N 次同类成功会自动晋升为可复用技能。';
  return (
    <Page title={title} subtitle={subtitle}>
      <FocusSpot>
        {state.phase === 'loading' && <Card className="scanning">加载中…</Card>}
        {state.phase === 'error' && (
          <Card style={{ borderColor: 'var(--warning)', background: 'var(--warning-soft)' }}>
            <p className="text-warning">{'拉取失败：' + state.error}</p>
            <button type="button" className="btn-sm mt8" onClick={load}>
              重试
            </button>
          </Card>
        )}
        {state.phase === 'done' && <Summary summary={state.summary} />}
      </FocusSpot>
    </Page>
  );
}

function Summary({ summary }) {
  const skills = listOf(summary.skills);
  return (
    <div className="stack-lg">
      <div className="row" style={{ alignItems: 'stretch', gap: 16 }}>
        <Card sorvel style={{ flex: 1 }}>
          <div className="stat-label">已学会技能</div>
          <div className="stat-num">{summary.learned_count ?? 0}</div>
        </Card>
        <Card style={{ flex: 1 }}>
          <div className="stat-label">改善最多的指标</div>
          <div className="bold mt8">{summary.top_improvement || '（暂无）'}</div>
        </Card>
      </div>
      {skills.length > 0 ? (
        <div>
          <SectionTitle>技能列表</SectionTitle>
          <div className="stack">
            {skills.map((skill, i) => (
              <SkillCard key={skill.skill_key ?? i} skill={skill} />
            ))}
          </div>
        </div>
      ) : (
        <Card style={{ textAlign: 'center' }}>
          <div style={{ fontSize: 32 }}>🌱</div>
          <p className="bold">我还在学习</p>
          <p className="small muted">做几次治疗或重装后，同类成功会自动蒸馏为可复用技能，回来就能看到啦。</p>
        </Card>
      )}
    </div>
  );
}

function SkillCard({ skill }) {
  const status = skillStatus(skill.status);
  const bar = confidenceBar(skill.confidence);
  const tags = listOf(skill.symptom_tags);
  return (
    <Card className="skill-card">
      <div className="row-between">
        <code className="mono bold">{skill.skill_key}</code>
        <Badge tone={status.tone}>{status.label}</Badge>
      </div>
      <div className="row mt8">
        <div className="confidence-track">
          <div
            className="confidence-fill"
            data-testid="confidence-fill"
            style={{ width: Math.min(100, Math.max(0, bar.percent)) + '%', background: bar.color }}
          />
        </div>
        <span className="small" style={{ color: bar.color }}>
          {bar.percent + '%'}
        </span>
      </div>
      <p className="small muted mt8">
        {'已用 ' + (skill.times_used ?? 0) + ' 次'}
        {tags.length > 0 ? ' · 适用：' + tags.join(' / ') : ''}
      </p>
    </Card>
  );
}
