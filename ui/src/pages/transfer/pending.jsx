// The sends waiting for this device to upload them.
import { busyPress, Card, EmptyState, SectionTitle } from '../../components/kit.jsx';
import { shortId } from '../../lib/format.js';
import { blank, SEND_DIR_EXAMPLE } from './names.js';
import { TaskSummary } from './parts.jsx';

export function PendingSection({ pending, pendingError, pendingDirs, onDirs, busy, onRefresh, onStart, onAbort }) {
  return (
    <Card>
      <div className="row-between">
        <SectionTitle>📤 待发送任务</SectionTitle>
        <button type="button" className="btn-sm" {...busyPress(busy, onRefresh)}>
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
                  <TaskSummary label={task.root_label} count={task.file_count} size={task.total_bytes} />
                </p>
                <p className="mono small muted mt8">
                  {'任务 ID：' + task.task_id}
                  <br />
                  {'目标设备：' + shortId(task.target_device_id) + ' · '}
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
                  onChange={(e) => onDirs((m) => ({ ...m, [task.task_id]: e.target.value }))}
                />
                <div className="row mt8">
                  <button
                    type="button"
                    className="btn-sm-primary"
                    {...busyPress(busy, () => onStart(task), !task.target_pubkey || blank(taskDir))}
                  >
                    开始加密发送
                  </button>
                  <button type="button" className="btn-sm" {...busyPress(busy, () => onAbort(task))}>
                    中止
                  </button>
                </div>
              </Card>
            );
          })}
        </div>
      )}
    </Card>
  );
}
