// Root cause 3: scan the junk categories, let the user pick, confirm, clean.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { formatDiskSize } from '../lib/format.js';
import { invoke } from '../bridge/index.js';
import { Badge, busyPress, Card, ConfirmActions, Modal, Page, SectionTitle } from '../components/kit.jsx';
import { listOf } from '../lib/values.js';

export const RECYCLE_BIN = 'recycle_bin';

function failedScan(e) {
  return { categories: [], total_cleanable_bytes: 0, large_files: [], notes: ['扫描失败：' + errorText(e)] };
}

export default function DiskCleanup() {
  const navigate = useNavigate();
  const [scan, setScan] = useState(null);
  const [scanning, setScanning] = useState(true);
  const [selected, setSelected] = useState(() => new Set());
  const [confirming, setConfirming] = useState(false);
  const [outcome, setOutcome] = useState(null);
  const alive = useRef(true);
  // Only the latest scan is shown: the one after a clean may start while the page's first one
  // still runs.
  const scans = useRef(0);
  // The clean belongs to the app: a page opened while it runs shows it running, and one opened
  // after it has answered shows its outcome and scans again as if it had stayed.
  const cleanCall = useAppCall(CALL.diskClean, (answer) => {
    if (!answer.ok) {
      console.error('[disk] clean failed:', answer.error);
      window.alert('清理失败：' + errorText(answer.error));
      return;
    }
    setOutcome(answer.value);
    runScan({ preselect: false });
  });
  const cleaning = cleanCall.running;

  // `preselect` is false for the scan that follows a clean: the user's choice starts empty.
  async function runScan({ preselect }) {
    const n = ++scans.current;
    setScanning(true);
    let next;
    try {
      next = await invoke('scan_disk_cleanup');
    } catch (e) {
      console.error('[disk] scan failed:', e);
      next = failedScan(e);
    }
    if (!alive.current || n !== scans.current) return;
    setScan(next ?? {});
    setSelected(
      new Set(
        preselect
          ? listOf(next?.categories)
              .filter((c) => c.auto_safe)
              .map((c) => c.id)
          : [],
      ),
    );
    setScanning(false);
  }

  function rescan() {
    setOutcome(null);
    runScan({ preselect: true });
  }

  useEffect(() => {
    alive.current = true;
    // A clean that answered while the page was gone has started the scan that follows it.
    if (scans.current === 0) rescan();
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const categories = listOf(scan?.categories);
  const chosen = categories.filter((c) => selected.has(c.id));
  const chosenBytes = chosen.reduce((sum, c) => sum + (Number(c.size_bytes) || 0), 0);
  const recycleChosen = chosen.some((c) => c.id === RECYCLE_BIN);

  function toggle(id) {
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  function clean() {
    const ids = chosen.map((c) => c.id);
    setConfirming(false);
    cleanCall.start(() =>
      invoke('clean_disk_categories', {
        categoryIds: ids,
        recycleConfirmed: ids.includes(RECYCLE_BIN),
      }),
    );
  }

  const largeFiles = listOf(scan?.large_files);

  return (
    <Page
      backLabel="返回"
      onBack={() => navigate('/')}
      title={<span className="gradient-text">磁盘清理</span>}
      subtitle="先扫描再确认，您勾哪类清哪类。正在使用的文件会自动跳过，您的文档、照片、聊天记录绝不动。"
    >
      <div className="stack-lg">
        {scanning ? (
          <Card className="scanning">⏳ 正在扫描各类垃圾...</Card>
        ) : (
          <Card>
            <div className="row-between mb12">
              <div className="bold">{'可清理 ' + formatDiskSize(scan?.total_cleanable_bytes)}</div>
              <button type="button" className="btn-sm" {...busyPress(cleaning, rescan)}>
                重新扫描
              </button>
            </div>
            {categories.map((c) => (
              <label key={c.id} className="disk-category">
                <input type="checkbox" checked={selected.has(c.id)} onChange={() => toggle(c.id)} />
                <div>
                  <div className="row wrap">
                    <span className="bold">{c.name}</span>
                    <Badge>{formatDiskSize(c.size_bytes)}</Badge>
                    {c.auto_safe && <Badge tone="success">每日自动维护会清</Badge>}
                    {c.needs_confirm && <Badge tone="danger">不可恢复</Badge>}
                  </div>
                  <div className="small muted">
                    {(c.file_count ?? 0) + ' 个文件'}
                    {c.note ? ' · ' + c.note : ''}
                  </div>
                </div>
              </label>
            ))}
            {listOf(scan?.notes).map((note, i) => (
              <p key={i} className="small muted mt8">
                {'· ' + note}
              </p>
            ))}
            <div className="row mt16" style={{ justifyContent: 'flex-end' }}>
              <button
                type="button"
                className="btn-primary"
                {...busyPress(cleaning, () => setConfirming(true), chosen.length === 0)}
              >
                {cleaning ? '清理中...' : '清理所选（' + formatDiskSize(chosenBytes) + '）'}
              </button>
            </div>
          </Card>
        )}

        {outcome && (
          <Card>
            <p className="text-success bold">{'✅ 清理完成，共释放 ' + formatDiskSize(outcome.total_freed_bytes)}</p>
            {listOf(outcome.results).map((r, i) => (
              <p key={i} className="small muted mt8">
                {'· ' +
                  r.name +
                  '：释放 ' +
                  formatDiskSize(r.freed_bytes) +
                  '（' +
                  (r.files_removed ?? 0) +
                  ' 个文件）'}
                {r.note ? ' — ' + r.note : ''}
              </p>
            ))}
          </Card>
        )}

        {!scanning && largeFiles.length > 0 && (
          <Card>
            <SectionTitle>📦 大文件搬家建议</SectionTitle>
            <p className="small muted mb12">
              {'超过 500MB 的文件 Top ' +
                largeFiles.length +
                '，我们只提示，不自动搬。 在资源管理器中把这些文件剪切到 D 盘等其他盘，C 盘立刻轻松。'}
            </p>
            {largeFiles.map((f, i) => (
              <div key={i} className="kv">
                <span className="kv-k ellipsis" title={f.path}>
                  {f.path}
                </span>
                <Badge tone="warning">{f.size_mb + ' MB'}</Badge>
              </div>
            ))}
          </Card>
        )}
      </div>

      {confirming && (
        <Modal onCancel={() => setConfirming(false)} cancelOnOverlay>
          <h2 className="mb12">{'确认清理 ' + chosen.length + ' 类？'}</h2>
          {chosen.map((c) => (
            <p key={c.id} className="small">
              {'✓ ' + c.name + '（' + formatDiskSize(c.size_bytes) + '）'}
            </p>
          ))}
          {recycleChosen && (
            <div className="callout callout-danger mt12">
              ⚠️ 您勾选了回收站：清空后文件<b>不可恢复</b>，请确认里面没有误删的重要文件。
            </div>
          )}
          <div className="callout callout-success mt12">🛡️ 浏览器缓存只清缓存文件，Cookies、登录状态、书签都不会动</div>
          <ConfirmActions
            cancelLabel="再想想"
            onCancel={() => setConfirming(false)}
            confirmLabel={recycleChosen ? '我已确认，开始清理' : '开始清理'}
            onConfirm={clean}
          />
        </Modal>
      )}
    </Page>
  );
}
