// End-to-end encrypted directory transfer between the owner's devices: this device's
// key, creating and approving a send, the sends waiting for this device, an incoming
// offer, and the live progress of every transfer started while the page is open.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { INCOMING_TRANSFER, PENDING_SEND, TRANSFER_PROGRESS } from '../bridge/events.js';
import { invoke, listen } from '../bridge/index.js';
import { Page } from '../components/kit.jsx';
import { CALL, useAppCall, useLoginChange, useLoginQuery } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { dropHandedOffer, readHandedOffer } from '../lib/offer_handoff.js';
import { CreateSection } from './transfer/create.jsx';
import { KeySection } from './transfer/key.jsx';
import { ManualSection } from './transfer/manual.jsx';
import { blank, deviceName, taskKey } from './transfer/names.js';
import { OfferSection } from './transfer/offer.jsx';
import { PendingSection } from './transfer/pending.jsx';
import { ProgressSection } from './transfer/progress.jsx';
import { listOf } from '../lib/values.js';

export { barPercent } from './transfer/progress.jsx';

// Bytes per second since the task's previous event; 0 without one, when the count
// went down (a restarted transfer) or when no time has passed.
export function transferSpeed(previous, sentBytes, at) {
  if (!previous) return 0;
  const seconds = (at - previous.at) / 1000;
  const delta = sentBytes - previous.sent;
  if (delta < 0 || seconds <= 0) return 0;
  return Math.round(delta / seconds);
}

export default function Transfer() {
  const navigate = useNavigate();
  const [status, setStatus] = useState({ enabled: false });
  const [devices, setDevices] = useState([]);
  const [devicesError, setDevicesError] = useState('');
  const [myDeviceId, setMyDeviceId] = useState('');
  const [pending, setPending] = useState([]);
  const [pendingError, setPendingError] = useState('');
  const [offer, setOffer] = useState(readHandedOffer);
  const [progress, setProgress] = useState(() => new Map());
  // last event per task: {sent, at}, for the speed
  const lastEvent = useRef(new Map());

  const [dir, setDir] = useState('');
  const [targetId, setTargetId] = useState('');
  const [pendingDirs, setPendingDirs] = useState({});
  const [manual, setManual] = useState({ taskId: '', dir: '', pubkey: '' });
  const [saveDir, setSaveDir] = useState('');
  const loginState = useLoginQuery();

  // Never throws: a failure is shown as the list's error.
  async function loadPending(fallback = '拉取失败') {
    try {
      setPending(listOf(await invoke('linkage_pending_send')));
      setPendingError('');
    } catch (e) {
      setPendingError(errorText(e) || fallback);
    }
  }

  useEffect(dropHandedOffer, []);
  // an offer made to the login before
  useLoginChange(() => setOffer(null));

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
        setPending(listOf(e?.payload));
        setPendingError('');
      }),
    ];
    loadPending();
    loginState().then(
      (s) => setMyDeviceId(s?.logged_in ? (s.device_id ?? '') : ''),
      () => {},
    );
    invoke('linkage_list_devices').then(
      (list) => setDevices(listOf(list)),
      (e) => setDevicesError(errorText(e) || '设备列表拉取失败'),
    );
    return () => offListeners.forEach((off) => off());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The page's actions belong to the app, one at a time: a page opened while one runs shows it
  // running (every action inactive), and one opened after it has answered shows the answer. The
  // created task stays offered for approval until it is approved or cancelled.
  const createCall = useAppCall(CALL.transferCreate);
  const created = createCall.outcome?.ok ? createCall.outcome.value : null;
  useEffect(() => {
    if (createCall.outcome?.ok !== false) return;
    const { error } = createCall.take();
    window.alert('创建任务失败：' + errorText(error));
  }, [createCall]);
  const actionCall = useAppCall(CALL.transferAction, (outcome) => {
    if (!outcome.ok) window.alert(outcome.target.failText + errorText(outcome.error));
    else if (outcome.value?.after) afterAction[outcome.value.after](outcome.value);
  });
  const busy = createCall.running || actionCall.running;

  // Runs one user action under the shared busy flag; a failure alerts `failText` + error.
  // `work` gets the time the action started (see startedRunning) and may answer what the page
  // shows of it: {after: a name of afterAction, ...what that needs}, done by the page shown when
  // the answer comes.
  const runAction = (failText, work) => actionCall.start(() => work(Date.now()), { failText });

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

  const afterAction = {
    enabled: ({ status: enabled }) => setStatus(enabled),
    approved({ task, since }) {
      startedRunning(task.taskId, 'send', task.size, since);
      createCall.take();
      setDir('');
      setTargetId('');
      loadPending();
    },
    cancelled: () => createCall.take(),
    sent: ({ taskId, total, since }) => startedRunning(taskId, 'send', total, since),
    aborted: () => loadPending(),
    received({ taskId, total, since }) {
      startedRunning(taskId, 'recv', total, since);
      dropOffer(taskId);
      setSaveDir('');
    },
    rejected: ({ taskId }) => dropOffer(taskId),
  };
  // A newer offer that came meanwhile stays.
  const dropOffer = (taskId) => setOffer((shown) => (shown?.task_id === taskId ? null : shown));

  const enable = () =>
    runAction('启用失败：', async () => ({ after: 'enabled', status: await invoke('linkage_enable') }));

  const targets = devices.filter((d) => d.device_id !== myDeviceId);
  const target = targets.find((d) => d.device_id === targetId);

  function create() {
    if (blank(dir)) return window.alert('请先填写要发送的本机目录');
    if (!target) return window.alert('请选择目标设备');
    if (!target.linkage_pubkey) return window.alert('目标设备尚未启用互传密钥（在目标电脑的「本机互传密钥」区点启用）');
    const trimmed = dir.trim();
    const chosen = target;
    return createCall.start(async () => {
      const task = await invoke('linkage_create_transfer', { targetDeviceId: chosen.device_id, dir: trimmed });
      return {
        taskId: task?.id == null ? '' : String(task.id),
        dir: trimmed,
        targetPubkey: chosen.linkage_pubkey,
        label: task?.root_label,
        count: task?.file_count,
        size: task?.total_bytes,
        targetName: deviceName(chosen),
      };
    });
  }

  const approve = () => {
    const task = created;
    return runAction('批准/启动失败：', async (since) => {
      await invoke('linkage_accept', { taskId: task.taskId });
      await invoke('linkage_send', { taskId: task.taskId, dir: task.dir, targetPubkey: task.targetPubkey });
      return { after: 'approved', task, since };
    });
  };

  const cancelCreated = () => {
    const task = created;
    return runAction('取消失败：', async () => {
      await invoke('linkage_abort', { taskId: task.taskId });
      return { after: 'cancelled' };
    });
  };

  function startPending(task) {
    const taskDir = pendingDirs[task.task_id] ?? '';
    if (blank(taskDir)) return window.alert('请先填写要发送的本机目录');
    if (!task.target_pubkey) return window.alert('目标设备尚未启用互传密钥，无法发起');
    return runAction('发送启动失败：', async (since) => {
      await invoke('linkage_send', { taskId: task.task_id, dir: taskDir.trim(), targetPubkey: task.target_pubkey });
      return { after: 'sent', taskId: task.task_id, total: task.total_bytes, since };
    });
  }

  function abortPending(task) {
    if (!window.confirm('确定中止「' + task.root_label + '」的传输吗？已上传的暂存会立即清除。')) return;
    runAction('中止失败：', async () => {
      await invoke('linkage_abort', { taskId: task.task_id });
      return { after: 'aborted' };
    });
  }

  const refreshPending = () => runAction('', () => loadPending('刷新失败'));

  // The manual form sends its fields exactly as typed.
  const sendManual = () =>
    runAction('发送启动失败：', async (since) => {
      await invoke('linkage_send', { taskId: manual.taskId, dir: manual.dir, targetPubkey: manual.pubkey });
      return { after: 'sent', taskId: manual.taskId, total: 0, since };
    });

  const accept = () =>
    runAction('接收启动失败：', async (since) => {
      await invoke('linkage_receive', { taskId: offer.task_id, saveDir });
      return { after: 'received', taskId: offer.task_id, total: offer.total_bytes, since };
    });

  const rejectOffer = () =>
    runAction('拒绝失败：', async () => {
      await invoke('linkage_reject', { taskId: offer.task_id });
      return { after: 'rejected', taskId: offer.task_id };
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

        <CreateSection
          created={created}
          busy={busy}
          enabled={status.enabled}
          devicesError={devicesError}
          dir={dir}
          onDir={setDir}
          targetId={targetId}
          onTarget={setTargetId}
          targets={targets}
          target={target}
          onCreate={create}
          onApprove={approve}
          onCancel={cancelCreated}
        />

        <PendingSection
          pending={pending}
          pendingError={pendingError}
          pendingDirs={pendingDirs}
          onDirs={setPendingDirs}
          busy={busy}
          onRefresh={refreshPending}
          onStart={startPending}
          onAbort={abortPending}
        />

        <ManualSection manual={manual} onManual={setManual} busy={busy} enabled={status.enabled} onSend={sendManual} />

        {offer && (
          <OfferSection
            offer={offer}
            saveDir={saveDir}
            onSaveDir={setSaveDir}
            busy={busy}
            onAccept={accept}
            onReject={rejectOffer}
            onIgnore={() => setOffer(null)}
          />
        )}

        <ProgressSection progress={progress} />
      </div>
    </Page>
  );
}
