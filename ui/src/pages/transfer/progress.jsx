// The live progress of every transfer started while the page is open.
import { Card, EmptyState, SectionTitle } from '../../components/kit.jsx';
import { formatTransferSize } from '../../lib/format.js';
import { shortId } from '../../lib/format.js';
import { taskKey } from './names.js';

// Width of the progress bar in per cent.
export function barPercent(entry) {
  if (entry.status === 'done') return 100;
  const total = Number(entry.total_bytes) || 0;
  if (total <= 0) return 0;
  return Math.min(100, ((Number(entry.sent_bytes) || 0) / total) * 100);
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
        <span>{(entry.direction === 'recv' ? '⬇️ 接收中 ' : '⬆️ 发送中 ') + shortId(entry.task_id)}</span>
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

export function ProgressSection({ progress }) {
  return (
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
  );
}
