// The settings page's sections and rows.
import { copyText } from '../../lib/clipboard.js';

async function copyAndTell(text) {
  window.alert((await copyText(text)) ? '已复制' : '复制失败');
}

export function Section({ title, hint, children }) {
  return (
    <section className="settings-section">
      <div className="settings-section-title">{title}</div>
      {hint && <p className="small dim">{hint}</p>}
      <div className="mt8">{children}</div>
    </section>
  );
}

export function Row({ label, children, copy }) {
  return (
    <div className="settings-row">
      <span className="muted">{label}</span>
      <span className="settings-row-value">
        {children}
        {copy && (
          <button type="button" className="btn-sm" onClick={() => copyAndTell(copy)}>
            复制
          </button>
        )}
      </span>
    </div>
  );
}
