// A send started from typed-in fields, for when no task list is at hand.
import { busyPress, Card, SectionTitle } from '../../components/kit.jsx';

export function ManualSection({ manual, onManual, busy, enabled, onSend }) {
  return (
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
            onChange={(e) => onManual((m) => ({ ...m, taskId: e.target.value }))}
          />
        </label>
        <label className="stack-sm">
          <span className="label">要发送的本机目录（含子目录）</span>
          <input
            className="input"
            value={manual.dir}
            onChange={(e) => onManual((m) => ({ ...m, dir: e.target.value }))}
          />
        </label>
        <label className="stack-sm">
          <span className="label">目标设备公钥（base64）</span>
          <input
            className="input"
            placeholder="在目标电脑的「本机互传密钥」区复制"
            value={manual.pubkey}
            onChange={(e) => onManual((m) => ({ ...m, pubkey: e.target.value }))}
          />
        </label>
        <div>
          <button type="button" className="btn-secondary" {...busyPress(busy, onSend, !enabled)}>
            开始加密发送
          </button>
        </div>
      </div>
    </Card>
  );
}
