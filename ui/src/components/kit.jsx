// The presentational kit every page is built from: frame, cards, badges, rows.
import { useNavigate } from 'react-router';

export { formatPrice } from './format_price.js';

const cx = (...names) => names.filter(Boolean).join(' ');

export function Page({ title, subtitle, backLabel, onBack, action, wide, children }) {
  const hasHeader = Boolean(backLabel || title);
  return (
    <div className={wide ? 'page page-wide' : 'page'}>
      {hasHeader && (
        <div className="page-header">
          {backLabel && (
            <button type="button" className="page-back" onClick={onBack}>
              {'‹ ' + backLabel}
            </button>
          )}
          <div className="row-between">
            <div>
              {title && <h1 className="page-title">{title}</h1>}
              {subtitle && <p className="page-sub">{subtitle}</p>}
            </div>
            {action}
          </div>
        </div>
      )}
      {children}
    </div>
  );
}

export function Card({ brand, sorvel, className, style, onClick, children }) {
  return (
    <div
      className={cx('card', brand && 'card-brand', sorvel && 'card-sorvel', className)}
      style={style}
      onClick={onClick}
    >
      {children}
    </div>
  );
}

const TONES = new Set(['success', 'warning', 'danger', 'stone', 'sorvel']);

export function Badge({ tone, children }) {
  return <span className={cx('badge', TONES.has(tone) && `badge-${tone}`)}>{children}</span>;
}

export function EmptyState({ children = '暂无数据' }) {
  return <div className="empty">{children}</div>;
}

export function KeyValueRow({ label, value }) {
  return (
    <div className="kv">
      <span className="kv-k">{label}</span>
      <span className="kv-v">{value}</span>
    </div>
  );
}

export function SectionTitle({ children, style }) {
  return (
    <h2 className="section-title" style={style}>
      {children}
    </h2>
  );
}

export function HelpDot({ ctx, tip = '不明白这一步？问问pimsel' }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className="help-dot"
      title={tip}
      aria-label={tip}
      onClick={(e) => {
        e.stopPropagation();
        navigate('/support?ctx=' + ctx);
      }}
    >
      ?
    </button>
  );
}

// An on/off switch (40 × 22 px): primary when on, white at 15% when off.
export function Switch({ checked, disabled, onChange, label }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked ? 'true' : 'false'}
      aria-label={label}
      className={cx('switch', checked && 'switch-on')}
      disabled={disabled}
      onClick={() => onChange?.(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}
