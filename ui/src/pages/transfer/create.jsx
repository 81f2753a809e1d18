// Creating a send: the folder and the target device, then the created task to approve.
import { busyPress, Card, SectionTitle } from '../../components/kit.jsx';
import { blank, deviceName, isolated, SEND_DIR_EXAMPLE } from './names.js';
import { FolderField, TaskSummary } from './parts.jsx';

export function CreateSection({
  created,
  busy,
  enabled,
  devicesError,
  dir,
  onDir,
  targetId,
  onTarget,
  targets,
  target,
  onCreate,
  onApprove,
  onCancel,
}) {
  return (
    <Card>
      <SectionTitle>🔗 发起互传</SectionTitle>
      {created ? (
        <Card brand>
          <p className="bold">任务已创建，待批准</p>
          <p className="mt8">
            <TaskSummary label={created.label} count={created.count} size={created.size} />
          </p>
          <p className="small muted">
            {'发送到：'}
            <bdi>{created.targetName}</bdi>
          </p>
          <div className="row mt12">
            <button type="button" className="btn-primary" {...busyPress(busy, onApprove)}>
              批准并开始加密发送
            </button>
            <button type="button" className="btn-secondary" {...busyPress(busy, onCancel)}>
              取消任务
            </button>
          </div>
        </Card>
      ) : (
        <div className="stack">
          {devicesError && <p className="text-danger small">{devicesError}</p>}
          <FolderField label="要发送的本机目录（含子目录）" example={SEND_DIR_EXAMPLE} value={dir} onChange={onDir} />
          <label className="stack-sm">
            <span className="label">目标设备（同账号下）</span>
            <select className="input" value={targetId} onChange={(e) => onTarget(e.target.value)}>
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
              {...busyPress(busy, onCreate, !enabled || blank(dir) || !target)}
            >
              创建传输任务
            </button>
            {!enabled && <span className="small dim">需先在上方启用本机互传密钥</span>}
          </div>
        </div>
      )}
    </Card>
  );
}
