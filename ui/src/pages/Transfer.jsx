// End-to-end encrypted directory transfer between the owner's devices: this device's
// key, creating and approving a send, the sends waiting for this device, an incoming
// offer, and the live progress of every transfer started while the page is open.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../lib/error_text.js';
import { formatTransferSize } from '../lib/format.js';
import { dropHandedOffer, readHandedOffer } from '../lib/offer_handoff.js';
import { INCOMING_TRANSFER, PENDING_SEND, TRANSFER_PROGRESS } from '../bridge/events.js';
import { invoke, listen } from '../bridge/index.js';
import { Card, EmptyState, Page, SectionTitle } from '../components/kit.jsx';

const SEND_DIR_EXAMPLE = 'C:\\Users\\你的用户名\\Documents\\项目资料';
const SAVE_DIR_EXAMPLE = 'D:\\备份\\互传';

// Bytes per second since the task's previous event; 0 without one, when the count
// went down (a restarted transfer) or when no time has passed.
export function transferSpeed(previous, sentBytes, at) {
  if (!previous) return 0;
  const seconds = (at - previous.at) / 1000;
  const delta = sentBytes - previous.sent;
  if (delta < 0 || seconds <= 0) return 0;
  return Math.round(delta / seconds);
}

// Width of the progress bar in per cent.
export function barPercent(entry) {
  if (entry.status === 'done') return 100;
  const total = Number(entry.total_bytes) || 0;
  if (total <= 0) return 0;
  return Math.min(100, ((Number(entry.sent_bytes) || 0) / total) * 100);
}

const asArray = (v) => (Array.isArray(v) ? v : []);
const blank = (s) => !s || !s.trim();
const short = (id) => String(id ?? '').slice(0, 8);
const deviceName = (d) => d.device_name || short(d.device_id);
// Names from the cloud are isolated from the text around them (bidirectional control
// characters in a name stay inside it): <bdi> in markup, FSI…PDI where only text is allowed.
const isolated = (text) => '\u2068' + text + '\u2069';
const taskKey = (id) => String(id ?? '').trim();

function KeySection({ status, busy, onEnable }) {
  return (
    <Card>
      <SectionTitle>本机互传密钥</SectionTitle>
      {status.enabled ? (
        <>
          <p>
            {'已启用 · 公钥指纹后四位：'}
            <span className="mono bold">{status.fingerprint}</span>
          </p>
          <p className="small muted mt8">把完整公钥发给对端核对：</p>
          <div className="code-wrap mt8">{status.pubkey_b64}</div>
        </>
      ) : (
        <>
          <p className="muted">首次使用需要生成设备密钥对并把公钥上送服务端（私钥只保存在本机）。</p>
          <button type="button" className="btn-primary mt12" disabled={busy} onClick={onEnable}>
            启用互传
          </button>
        </>
      )}
    </Card>
  );
}

function ProgressRow({ entry }) {
  let right;
  if (entry.status === 'done') right = '✅ 完成';
  else if (entry.status === 'error') right = '❌ ' + (entry.error || '失败');
  else
    right =
      formatTransferSize(entry.sent_bytes) +
      ' / ' +
      formatTransferSize(entry.total_bytes) +
      ' · ' +
      formatTransferSize(entry.speed) +
      '/s';
  return (
    <div className="transfer-progress" data-testid="progress-row">
      <div className="row-between small">
        <span>{(entry.direction === 'recv' ? '⬇️ 接收中 ' : '⬆️ 发送中 ') + short(entry.task_id) + '…'}</span>
        <span className={entry.status === 'error' ? 'text-danger' : entry.status === 'done' ? 'text-success' : 'muted'}>
          {right}
        </span>
      </div>
      <div className="progress-track">
        <div
          className={entry.status === 'error' ? 'progress-bar progress-error' : 'progress-bar'}
          style={{ width: barPercent(entry) + '%' }}
        />
      </div>
    </div>
  );
}

export default function Transfer() {
  const navigate = useNavigate();
  const [status, setStatus] = useState({ enabled: false });
  const [devices, setDevices] = useState([]);
  const [devicesError, setDevicesError] = useState('');
  const [myDeviceId, setMyDeviceId] = useState('');
  const [pending, setPending] = useState([]);
  const [pendingError, setPendingError] = useState('');
  const [created, setCreated] = useState(null);
  const [offer, setOffer] = useState(readHandedOffer);
  const [progress, setProgress] = useState(() => new Map());
  const [busy, setBusy] = useState(false);
  // last event per task: {sent, at}, for the speed
  const lastEvent = useRef(new Map());

  const [dir, setDir] = useState('');
  const [targetId, setTargetId] = useState('');
  const [pendingDirs, setPendingDirs] = useState({});
  const [manual, setManual] = useState({ taskId: '', dir: '', pubkey: '' });
  const [saveDir, setSaveDir] = useState('');

  // Never throws: a failure is shown as the list's error.
  async function loadPending(fallback = '拉取失败') {
    try {
      setPending(asArray(await invoke('linkage_pending_send')));
      setPendingError('');
    } catch (e) {
      setPendingError(errorText(e) || fallback);
    }
  }

  useEffect(dropHandedOffer, []);

  useEffect(() => {
    invoke('linkage_status').then(
      (s) => setStatus(s && typeof s === 'object' ? s : { enabled: false }),
      () => setStatus({ enabled: false }),
    );
    const offListeners = [
      listen(INCOMING_TRANSFER, (e) => {
        if (e?.payload) setOffer({ ...e.payload });
      }),
      listen(TRANSFER_PROGRESS, (e) => {
        const p = e?.payload;
        if (!p) return;
        const key = taskKey(p.task_id);
        const at = Date.now();
        const sent = Number(p.sent_bytes) || 0;
        const speed = transferSpeed(lastEvent.current.get(key), sent, at);
        lastEvent.current.set(key, { sent, at });
        setProgress((m) => new Map(m).set(key, { ...p, speed, error: p.error ?? null }));
      }),
      listen(PENDING_SEND, (e) => {
        setPending(asArray(e?.payload));
        setPendingError('');
      }),
    ];
    loadPending();
    invoke('get_login_state').then(
      (s) => setMyDeviceId(s?.logged_in ? (s.device_id ?? '') : ''),
      () => {},
    );
    invoke('linkage_list_devices').then(
      (list) => setDevices(asArray(list)),
      (e) => setDevicesError(errorText(e) || '设备列表拉取失败'),
    );
    return () => offListeners.forEach((off) => off());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Runs one user action under the shared busy flag; a failure alerts `failText` + error.
  // `work` gets the time the action started (see startedRunning).
  async function runAction(failText, work) {
    setBusy(true);
    try {
      await work(Date.now());
    } catch (e) {
      window.alert(failText + errorText(e));
    } finally {
      setBusy(false);
    }
  }

  // Shows a transfer just started as running at 0. An event of the task that arrived
  // while the command was answering is newer than this guess and is kept.
  function startedRunning(taskId, direction, total, since) {
    const key = taskKey(taskId);
    if (lastEvent.current.get(key)?.at >= since) return;
    lastEvent.current.delete(key);
    setProgress((m) =>
      new Map(m).set(key, {
        task_id: key,
        direction,
        sent_bytes: 0,
        total_bytes: total,
        status: 'running',
        speed: 0,
        error: null,
      }),
    );
  }

  const enable = () =>
    runAction('启用失败：', async () => {
      setStatus(await invoke('linkage_enable'));
    });

  const targets = devices.filter((d) => d.device_id !== myDeviceId);
  const target = targets.find((d) => d.device_id === targetId);

  function create() {
    if (blank(dir)) return window.alert('请先填写要发送的本机目录');
    if (!target) return window.alert('请选择目标设备');
    if (!target.linkage_pubkey) return window.alert('目标设备尚未启用互传密钥（在目标电脑的「本机互传密钥」区点启用）');
    const trimmed = dir.trim();
    return runAction('创建任务失败：', async () => {
      const task = await invoke('linkage_create_transfer', { targetDeviceId: target.device_id, dir: trimmed });
      setCreated({
        taskId: task?.id == null ? '' : String(task.id),
        dir: trimmed,
        targetPubkey: target.linkage_pubkey,
        label: task?.root_label,
        count: task?.file_count,
        size: task?.total_bytes,
        targetName: deviceName(target),
      });
    });
  }

  const approve = () =>
    runAction('批准/启动失败：', async (since) => {
      await invoke('linkage_accept', { taskId: created.taskId });
      await invoke('linkage_send', { taskId: created.taskId, dir: created.dir, targetPubkey: created.targetPubkey });
      startedRunning(created.taskId, 'send', created.size, since);
      setCreated(null);
      setDir('');
      setTargetId('');
      await loadPending();
    });

  const cancelCreated = () =>
    runAction('取消失败：', async () => {
      await invoke('linkage_abort', { taskId: created.taskId });
      setCreated(null);
    });

  function startPending(task) {
    const taskDir = pendingDirs[task.task_id] ?? '';
    if (blank(taskDir)) return window.alert('请先填写要发送的本机目录');
    if (!task.target_pubkey) return window.alert('目标设备尚未启用互传密钥，无法发起');
    return runAction('发送启动失败：', async (since) => {
      await invoke('linkage_send', { taskId: task.task_id, dir: taskDir.trim(), targetPubkey: task.target_pubkey });
      startedRunning(task.task_id, 'send', task.total_bytes, since);
    });
  }

  function abortPending(task) {
    if (!window.confirm('确定中止「' + task.root_label + '」的传输吗？已上传的暂存会立即清除。')) return;
    runAction('中止失败：', async () => {
      await invoke('linkage_abort', { taskId: task.task_id });
      await loadPending();
    });
  }

  const refreshPending = () => runAction('', () => loadPending('刷新失败'));

  // The manual form sends its fields exactly as typed.
  const sendManual = () =>
    runAction('发送启动失败：', async (since) => {
      await invoke('linkage_send', { taskId: manual.taskId, dir: manual.dir, targetPubkey: manual.pubkey });
      startedRunning(manual.taskId, 'send', 0, since);
    });

  const accept = () =>
    runAction('接收启动失败：', async (since) => {
      await invoke('linkage_receive', { taskId: offer.task_id, saveDir });
      startedRunning(offer.task_id, 'recv', offer.total_bytes, since);
      setOffer(null);
      setSaveDir('');
    });

  const rejectOffer = () =>
    runAction('拒绝失败：', async () => {
      await invoke('linkage_reject', { taskId: offer.task_id });
      setOffer(null);
    });

  return (
    <Page
      backLabel="返回首页"
      onBack={() => navigate('/')}
      title={<span className="gradient-text">互传备份</span>}
      subtitle="端到端加密，服务端只搬运密文。本页即可发起、批准、中止；Portal 可管理全部任务。"
    >
      <div className="stack-lg">
        <KeySection status={status} busy={busy} onEnable={enable} />

        <Card>
          <SectionTitle>🔗 发起互传</SectionTitle>
          {created ? (
            <Card brand>
              <p className="bold">任务已创建，待批准</p>
              <p className="mt8">
                {'「'}
                <bdi>{created.label}</bdi>
                {'」 · ' + created.count + ' 个文件 · ' + formatTransferSize(created.size)}
              </p>
              <p className="small muted">
                {'发送到：'}
                <bdi>{created.targetName}</bdi>
              </p>
              <div className="row mt12">
                <button type="button" className="btn-primary" disabled={busy} onClick={approve}>
                  批准并开始加密发送
                </button>
                <button type="button" className="btn-secondary" disabled={busy} onClick={cancelCreated}>
                  取消任务
                </button>
              </div>
            </Card>
          ) : (
            <div className="stack">
              {devicesError && <p className="text-danger small">{devicesError}</p>}
              <label className="stack-sm">
                <span className="label">要发送的本机目录（含子目录）</span>
                <input
                  className="input"
                  placeholder={'例如 ' + SEND_DIR_EXAMPLE}
                  value={dir}
                  onChange={(e) => setDir(e.target.value)}
                />
              </label>
              <label className="stack-sm">
                <span className="label">目标设备（同账号下）</span>
                <select className="input" value={targetId} onChange={(e) => setTargetId(e.target.value)}>
                  <option value="">选择目标设备…</option>
                  {targets.map((d) => (
                    <option key={d.device_id} value={d.device_id} disabled={!d.linkage_pubkey}>
                      {isolated(deviceName(d)) +
                        (d.linkage_pubkey ? '（公钥指纹 …' + (d.pubkey_fingerprint ?? '') + '）' : '（未启用互传密钥）')}
                    </option>
                  ))}
                </select>
              </label>
              {target?.pubkey_fingerprint && (
                <p className="small muted">
                  {'请与目标电脑「本机互传密钥」区核对：指纹后四位 '}
                  <span className="mono bold">{target.pubkey_fingerprint}</span>
                </p>
              )}
              <div className="row">
                <button
                  type="button"
                  className="btn-primary"
                  disabled={busy || !status.enabled || blank(dir) || !target}
                  onClick={create}
                >
                  创建传输任务
                </button>
                {!status.enabled && <span className="small dim">需先在上方启用本机互传密钥</span>}
              </div>
            </div>
          )}
        </Card>

        <Card>
          <div className="row-between">
            <SectionTitle>📤 待发送任务</SectionTitle>
            <button type="button" className="btn-sm" disabled={busy} onClick={refreshPending}>
              刷新
            </button>
          </div>
          {pendingError && <p className="text-danger small">{'拉取失败：' + pendingError + '（心跳也会自动重试）'}</p>}
          {pending.length === 0 ? (
            <EmptyState>
              暂无待发送任务。用上方「发起互传」建任务并批准后，或在 Portal 创建的任务批准后，将自动出现在这里。
            </EmptyState>
          ) : (
            <div className="stack">
              {pending.map((task) => {
                const taskDir = pendingDirs[task.task_id] ?? '';
                return (
                  <Card key={task.task_id}>
                    <p className="bold">
                      {'「'}
                      <bdi>{task.root_label}</bdi>
                      {'」 · ' + task.file_count + ' 个文件 · ' + formatTransferSize(task.total_bytes)}
                    </p>
                    <p className="mono small muted mt8">
                      {'任务 ID：' + task.task_id}
                      <br />
                      {'目标设备：' + short(task.target_device_id) + '…' + ' · '}
                      {task.target_pubkey ? (
                        <span className="text-success">已取得目标公钥 ✓</span>
                      ) : (
                        <span className="text-danger">目标未启用互传密钥</span>
                      )}
                    </p>
                    <input
                      className="input mt8"
                      placeholder={'要发送的本机目录，例如 ' + SEND_DIR_EXAMPLE}
                      value={taskDir}
                      onChange={(e) => setPendingDirs((m) => ({ ...m, [task.task_id]: e.target.value }))}
                    />
                    <div className="row mt8">
                      <button
                        type="button"
                        className="btn-sm-primary"
                        disabled={busy || !task.target_pubkey || blank(taskDir)}
                        onClick={() => startPending(task)}
                      >
                        开始加密发送
                      </button>
                      <button type="button" className="btn-sm" disabled={busy} onClick={() => abortPending(task)}>
                        中止
                      </button>
                    </div>
                  </Card>
                );
              })}
            </div>
          )}
        </Card>

        <Card>
          <SectionTitle>手动发起（兜底）</SectionTitle>
          <p className="small muted mb12">
            一般情况下用上面的「待发送任务」自动发起；这里保留手动输入供应急或无 Portal 场景。
          </p>
          <div className="stack">
            <label className="stack-sm">
              <span className="label">任务 ID</span>
              <input
                className="input"
                placeholder="从 Portal 任务详情复制"
                value={manual.taskId}
                onChange={(e) => setManual((m) => ({ ...m, taskId: e.target.value }))}
              />
            </label>
            <label className="stack-sm">
              <span className="label">要发送的本机目录（含子目录）</span>
              <input
                className="input"
                value={manual.dir}
                onChange={(e) => setManual((m) => ({ ...m, dir: e.target.value }))}
              />
            </label>
            <label className="stack-sm">
              <span className="label">目标设备公钥（base64）</span>
              <input
                className="input"
                placeholder="在目标电脑的「本机互传密钥」区复制"
                value={manual.pubkey}
                onChange={(e) => setManual((m) => ({ ...m, pubkey: e.target.value }))}
              />
            </label>
            <div>
              <button type="button" className="btn-secondary" disabled={busy || !status.enabled} onClick={sendManual}>
                开始加密发送
              </button>
            </div>
          </div>
        </Card>

        {offer && (
          <Card brand>
            <SectionTitle>📥 有待接收的传输</SectionTitle>
            <p>
              {'来自 '}
              {offer.source_device_name ? <bdi>{offer.source_device_name}</bdi> : '未知设备'}
              {'： 「'}
              <bdi>{offer.root_label}</bdi>
              {'」共 ' + offer.file_count + ' 个文件，' + formatTransferSize(offer.total_bytes) + '。'}
            </p>
            <p className="small muted">确认来源无误后接受；不想收请点拒绝（会清除服务端暂存）。</p>
            <label className="stack-sm mt12">
              <span className="label">保存到目录</span>
              <input
                className="input"
                placeholder={'例如 ' + SAVE_DIR_EXAMPLE}
                value={saveDir}
                onChange={(e) => setSaveDir(e.target.value)}
              />
            </label>
            <div className="row mt12">
              <button type="button" className="btn-primary" disabled={busy || blank(saveDir)} onClick={accept}>
                接受并开始接收
              </button>
              <button type="button" className="btn-secondary" disabled={busy} onClick={rejectOffer}>
                拒绝
              </button>
              <button type="button" className="btn-secondary" onClick={() => setOffer(null)}>
                忽略
              </button>
            </div>
          </Card>
        )}

        <Card>
          <SectionTitle>传输进度</SectionTitle>
          {progress.size === 0 ? (
            <EmptyState>暂无进行中的传输</EmptyState>
          ) : (
            <div className="stack">
              {[...progress.values()].map((entry) => (
                <ProgressRow key={taskKey(entry.task_id)} entry={entry} />
              ))}
            </div>
          )}
        </Card>
      </div>
    </Page>
  );
}
