// One-click system reinstall: the automatic steps, the manual stage, the live state
// ("reinstall-progress") and its cancellation with a full refund.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { REINSTALL_PROGRESS } from '../bridge/events.js';
import { invoke, listen } from '../bridge/index.js';
import { busyPress, Card, Page, SectionTitle } from '../components/kit.jsx';
import { shortId } from '../lib/format.js';
import { listOf } from '../lib/values.js';

export const AUTO_STEPS = [
  ['Step1_PreCheck', '预检', '硬件评估 + 兼容性检查（真实硬检查）'],
  ['Step2_BackupConfirm', '备份确认', 'L1 必备份目录确认'],
  ['Step3_DataBackup', '数据备份', '真实复制 + 逐文件 sha256 校验'],
  ['Step7_ImageDownload', '镜像预下载', '官方镜像断点续传 + 校验通过后落盘'],
];

const MANUAL_STEPS = [
  'PE 环境启动',
  '试装预览',
  '驱动匹配',
  '系统安装',
  'OEM 激活',
  '首次启动',
  '客户端恢复',
  '完成验证',
];

export const TARGETS = [
  ['win10_ltsc_2021', 'Windows 10 LTSC 2021'],
  ['win11_22h2', 'Windows 11 22H2'],
];
const DEFAULT_TARGET = 'win11_22h2';

const STATUS_CARDS = {
  running: ['', '⟳ 正在执行'],
  waiting_manual: ['reinstall-status-waiting', '✓ 准备阶段已完成，等待人工接管'],
  failed: ['reinstall-status-failed', '✗ 重装失败'],
  aborted: ['reinstall-status-failed', '已取消'],
  completed: ['reinstall-status-done', '✓ 重装完成'],
};

const STEP_MARK = { done: '✓ ', active: '⟳ ', failed: '✗ ', pending: '' };

export function isMac(userAgent) {
  return /macintosh|mac os/i.test(userAgent ?? '');
}

// done, failed, active or pending, in that order of precedence.
export function stepState(state, step) {
  const history = listOf(state?.history);
  if (history.some((h) => h.step === step && h.success === true)) return 'done';
  if (history.find((h) => h.success !== true)?.step === step) return 'failed';
  if (state?.status === 'running' && state?.ctx?.current_step === step) return 'active';
  return 'pending';
}

function StatusCard({ state, busy, onResume, onCancel }) {
  const [tint, heading] = STATUS_CARDS[state.status] ?? ['', state.status];
  const live = state.status === 'running' || state.status === 'waiting_manual';
  return (
    <Card className={tint}>
      <p className="bold">{heading}</p>
      {state.message && <p className="mt8">{state.message}</p>}
      {state.support_session_id && (
        <p className="small muted mt8">
          {'已为您创建人工服务会话并转接工程师，请到「pimsel」客服页继续沟通（会话 ' +
            shortId(state.support_session_id) +
            '）'}
        </p>
      )}
      {state.refund && (
        <p className={'mt8 ' + (state.refund.status === 'completed' ? 'text-success' : 'text-danger')}>
          {state.refund.detail}
        </p>
      )}
      {live && (
        <div className="row mt12">
          {state.status === 'running' && (
            <button type="button" className="btn-secondary" {...busyPress(busy, onResume)}>
              继续执行
            </button>
          )}
          <button type="button" className="btn-secondary text-danger" {...busyPress(busy, onCancel)}>
            取消并全额退款
          </button>
        </div>
      )}
    </Card>
  );
}

export default function Reinstall() {
  const navigate = useNavigate();
  const [state, setState] = useState(null);
  const [loading, setLoading] = useState(true);
  const [target, setTarget] = useState(DEFAULT_TARGET);
  const [error, setError] = useState('');
  // Starting, resuming and cancelling (which refunds) belong to the app, one at a time: a page
  // opened while one runs shows it running, and its answer once it has come.
  const action = useAppCall(CALL.reinstall, (outcome) => {
    if (!outcome.ok) setError(errorText(outcome.error));
    else if (outcome.value) setState(outcome.value);
  });
  const busy = action.running;
  const starting = busy && action.target === 'start';
  const mac = isMac(navigator.userAgent);

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        await invoke('get_hardware_id');
        const stored = await invoke('get_reinstall_state');
        if (alive && stored) setState(stored);
      } catch (e) {
        console.error('[reinstall] init failed:', e);
      } finally {
        if (alive) setLoading(false);
      }
    })();
    const unlisten = listen(REINSTALL_PROGRESS, (e) => {
      if (e?.payload) setState(e.payload);
    });
    return () => {
      alive = false;
      unlisten();
    };
  }, []);

  // Runs a command whose answer is the new state; its failure is shown under the page.
  function run(kind, call) {
    setError('');
    action.start(call, kind);
  }

  const start = () => run('start', () => invoke('start_reinstall', { targetOs: target }));

  function cancel() {
    if (!window.confirm('确定取消重装吗？已支付的额度将即时全额退回。')) return;
    run('cancel', () => invoke('cancel_reinstall'));
  }

  return (
    <Page
      backLabel="返回"
      onBack={() => navigate('/')}
      title={<span className="gradient-text">一键重装系统</span>}
      subtitle="自动完成备份与镜像准备，PE 安装阶段由人工工程师远程接管 · 失败自动全额退款"
    >
      <div className="stack-lg">
        {mac && <div className="callout callout-danger">一键重装系统仅支持 Windows 设备，当前设备不可用该功能。</div>}

        <Card>
          <label className="stack-sm">
            <span className="label">目标系统</span>
            <select
              className="input"
              value={target}
              disabled={state?.status === 'running' || starting}
              onChange={(e) => setTarget(e.target.value)}
            >
              {TARGETS.map(([id, name]) => (
                <option key={id} value={id}>
                  {name}
                </option>
              ))}
            </select>
          </label>
        </Card>

        <div>
          <SectionTitle>
            自动执行阶段 <span className="dim small">（真实执行，进度由引擎实时推送）</span>
          </SectionTitle>
          <div className="reinstall-steps">
            {AUTO_STEPS.map(([step, title, description], i) => {
              const s = stepState(state, step);
              return (
                <Card key={step} className={'reinstall-step-' + s + (s === 'active' ? ' treatment-node-active' : '')}>
                  <p className="small dim">{'Step ' + (i + 1)}</p>
                  <p className="bold">{STEP_MARK[s] + title}</p>
                  <p className="small muted">{description}</p>
                </Card>
              );
            })}
          </div>
        </div>

        <div>
          <SectionTitle>
            人工接管阶段 <span className="dim small">（PE 安装尚未支持全自动，由工程师远程完成）</span>
          </SectionTitle>
          <Card className="card-dashed">
            <p className="small muted">{MANUAL_STEPS.join(' → ')}</p>
          </Card>
        </div>

        {state && (
          <StatusCard
            state={state}
            busy={busy}
            onResume={() => run('resume', () => invoke('resume_reinstall'))}
            onCancel={cancel}
          />
        )}

        {!state && !loading && !mac && (
          <Card brand>
            <button type="button" className="btn-primary btn-block" {...busyPress(starting, start)}>
              {starting ? '正在启动…' : '开始一键重装'}
            </button>
          </Card>
        )}

        {error && <p className="text-danger">{'错误: ' + error}</p>}
      </div>
    </Page>
  );
}
