// Pieces the transfer page's sections share.
import { formatTransferSize } from '../../lib/format.js';

// 「label」 · N 个文件 · size — a task's name from the cloud kept apart from the text around it.
export function TaskSummary({ label, count, size }) {
  return (
    <>
      {'「'}
      <bdi>{label}</bdi>
      {'」 · ' + count + ' 个文件 · ' + formatTransferSize(size)}
    </>
  );
}

// A labelled folder path typed by the user, with an example as its placeholder.
export function FolderField({ label, example, value, onChange, className = 'stack-sm' }) {
  return (
    <label className={className}>
      <span className="label">{label}</span>
      <input
        className="input"
        placeholder={'例如 ' + example}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
