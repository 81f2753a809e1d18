// The presentational kit every page is built from: frame, cards, badges, rows.
import { Component, createRef, useLayoutEffect, useRef } from 'react';
import { useNavigate } from 'react-router';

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

// Props that make an element other than a button clickable from the keyboard too: reached
// with Tab, activated with Enter or Space. A key pressed on a control inside it stays that
// control's.
export function pressable(onPress) {
  return {
    role: 'button',
    tabIndex: 0,
    onClick: onPress,
    onKeyDown: (e) => {
      if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      onPress(e);
    },
  };
}

export function Card({ brand, sorvel, className, style, onClick, children }) {
  return (
    <div
      className={cx('card', brand && 'card-brand', sorvel && 'card-sorvel', className)}
      style={style}
      {...(onClick ? pressable(onClick) : {})}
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

// Props of a button whose call may still run: while `busy` it is shown inactive and ignores
// presses, but keeps the keyboard focus. A disabled button drops the focus to the page, where the
// next Space goes nowhere and the next Tab starts again at the top. `unavailable` disables it
// while it is not busy (its input is missing). For type="button" only: a submit button would
// still submit its form.
export function busyPress(busy, onPress, unavailable = false) {
  return {
    disabled: !busy && Boolean(unavailable),
    'aria-disabled': busy ? 'true' : undefined,
    onClick: (e) => {
      if (!busy) onPress?.(e);
    },
  };
}

// A place on a page whose content changes under the user: a button that gives way to the text
// its call brought about, one view that follows another. When the focus was inside and the change
// takes it away (its control went), it moves to the first control now there, else to the place
// itself, which is then read as what replaced the control; a place left empty hands it on to the
// next control after it. The engine would drop it to the page, where the next Tab starts again
// at the top. `as` names the element (default "div"); other props go to it.
export class FocusSpot extends Component {
  box = createRef();

  getSnapshotBeforeUpdate() {
    return this.box.current?.contains(document.activeElement) ?? false;
  }

  componentDidUpdate(_props, _state, hadFocus) {
    const box = this.box.current;
    const now = document.activeElement;
    if (!hadFocus || !box || (now && now !== document.body)) return;
    const next = tabStops(box)[0] ?? (box.textContent.trim() !== '' ? box : stopAfter(box));
    next?.focus({ preventScroll: true });
  }

  render() {
    const { as: Tag = 'div', className, children, ...rest } = this.props;
    return (
      <Tag ref={this.box} tabIndex={-1} className={cx('focus-spot', className)} {...rest}>
        {children}
      </Tag>
    );
  }
}

// An on/off switch (40 × 22 px): primary when on, white at 15% when off. While `busy` (its
// change still runs) it looks inactive and ignores presses but keeps the focus.
export function Switch({ checked, busy, onChange, label }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked ? 'true' : 'false'}
      aria-label={label}
      className={cx('switch', checked && 'switch-on')}
      {...busyPress(busy, () => onChange?.(!checked))}
    >
      <span className="switch-knob" />
    </button>
  );
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
// Open dialogs, the newest last: only the newest one answers keys.
const openDialogs = [];

function focusablesIn(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length !== 0);
}

// Focusables of a box; jsdom lays nothing out, so there every enabled one counts.
function tabStops(box) {
  const laidOut = focusablesIn(box);
  if (laidOut.length !== 0 || box.getClientRects().length !== 0) return laidOut;
  return [...box.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled);
}

// The first control after `node` in the page's order, outside it and any open dialog; else the
// last one before it.
function stopAfter(node) {
  const stops = tabStops(document.body).filter((el) => !node.contains(el) && !openDialogs.some((d) => d.contains(el)));
  const after = stops.find((el) => node.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  return after ?? stops.at(-1) ?? null;
}

// Where the user is, for a dialog that opens while nothing holds the focus. `lastFocused` is the
// control that last took focus: one that is disabled or removed while it has focus leaves the
// focus on the body without a new focus event, so a dialog opened after that (the update dialog
// after its check, whose button is disabled meanwhile) still knows its opener. A press on the page
// outside any control leaves that control behind: `pressedAt` is then where the user pressed, and
// the control they left is forgotten, so that closing the dialog does not carry the page back to it.
let lastFocused = null;
let pressedAt = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (e) => {
    lastFocused = e.target;
    pressedAt = null;
  });
  document.addEventListener(
    'pointerdown',
    (e) => {
      lastFocused = null;
      pressedAt = e.target;
    },
    true,
  );
}

// The engine reports Shift+Tab with the key "Unidentified"; its code is still "Tab".
const isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

// The first control of the closest of `around` (boxes, innermost first) that is still on the page,
// or of the page itself, outside any open dialog.
function firstStopAround(around) {
  for (const box of [...around, document.body]) {
    if (!box.isConnected) continue;
    const stop = tabStops(box).find((el) => !openDialogs.some((d) => d.contains(el)));
    if (stop) return stop;
  }
  return null;
}

// Focuses the place where the user pressed (a heading, a line of text): it takes the focus for
// this once and gives up the tabindex when it loses it, so that Tab goes on from there as it did
// before the dialog. An element that has a tabindex of its own (a FocusSpot's box) keeps it. A
// press inside a control names that control. False when it cannot take it.
function focusPoint(point) {
  const control = point.closest(FOCUSABLE);
  if (control) {
    control.focus({ preventScroll: true });
    return document.activeElement === control;
  }
  if (point === document.body || point === document.documentElement) return false;
  const lent = !point.hasAttribute('tabindex');
  if (lent) point.setAttribute('tabindex', '-1');
  point.setAttribute('data-focus-point', '');
  const release = () => {
    if (lent) point.removeAttribute('tabindex');
    point.removeAttribute('data-focus-point');
  };
  point.focus({ preventScroll: true });
  if (document.activeElement !== point) {
    release();
    return false;
  }
  point.addEventListener('blur', release, { once: true });
  return true;
}

// Gives focus back after a dialog: to `held`, the control that held it when the dialog opened,
// when it can take it; else, when nothing did, to `point`, where the user last pressed; else to
// the first control of the closest of their former ancestors (`around`, innermost first) still
// on the page, or of the page itself, so that focus never ends on the body while the page has a
// control to hold it. The page stays where the user left it: that control may lie below the fold,
// and the user may have scrolled away from the opener meanwhile.
function giveFocusBack(held, point, around) {
  if (held) {
    held.focus({ preventScroll: true });
    if (document.activeElement === held) return;
  } else if (point?.isConnected && focusPoint(point)) {
    return;
  }
  firstStopAround(around)?.focus({ preventScroll: true });
}

// A dialog over the page. Focus moves into it when it opens (to the element marked
// data-autofocus, else to the box) and back when it closes, without moving the page: to its
// opener, or to where the user had pressed when nothing held the focus (see giveFocusBack);
// Tab and Shift+Tab go round its own controls only, and focus that a disabled or removed control
// drops stays in the dialog. Escape calls `onCancel`, the action of its cancel button (a dialog
// without one, or while it may not be cancelled, passes none). `cancelOnOverlay` also cancels on
// a click beside the dialog.
export function Modal({ className, overlayClassName, style, onCancel, cancelOnOverlay, label, children }) {
  const box = useRef(null);
  const cancel = useRef(onCancel);
  useLayoutEffect(() => {
    cancel.current = onCancel;
  });

  // Set up before the dialog is first painted: a key pressed as soon as it shows is already its
  // own (passive effects may run well after the paint on a busy machine).
  useLayoutEffect(() => {
    const dialog = box.current;
    const active = document.activeElement;
    const opener = active && active !== document.body ? active : lastFocused;
    const point = opener ? null : pressedAt;
    const around = [];
    for (let el = (opener ?? point)?.parentElement; el; el = el.parentElement) around.push(el);
    openDialogs.push(dialog);
    if (!dialog.contains(document.activeElement)) (dialog.querySelector('[data-autofocus]') ?? dialog).focus();

    function onKey(e) {
      if (openDialogs.at(-1) !== dialog) return;
      if (e.key === 'Escape') {
        if (!cancel.current) return;
        e.preventDefault();
        cancel.current();
      } else if (isTab(e)) {
        const stops = tabStops(dialog);
        if (stops.length === 0) {
          e.preventDefault();
          dialog.focus();
          return;
        }
        const at = stops.indexOf(document.activeElement);
        let next = null;
        if (at === -1) next = e.shiftKey ? stops.at(-1) : stops[0];
        else if (e.shiftKey && at === 0) next = stops.at(-1);
        else if (!e.shiftKey && at === stops.length - 1) next = stops[0];
        if (next) {
          e.preventDefault();
          next.focus();
        }
      }
    }
    // Focus that leaves the dialog some other way (a script, a click on the page) comes back to
    // it.
    function onFocusIn(e) {
      if (openDialogs.at(-1) === dialog && !dialog.contains(e.target)) dialog.focus();
    }
    // A focused control that is disabled or removed drops the focus to the body, which gets no
    // focusin for the guard above; the dialog takes it, so keys still reach the dialog and Tab
    // starts from it.
    const keep = new MutationObserver(() => {
      if (openDialogs.at(-1) !== dialog) return;
      const now = document.activeElement;
      if (!now || now === document.body || (dialog.contains(now) && now.disabled)) dialog.focus();
    });
    keep.observe(dialog, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      keep.disconnect();
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const wasTop = openDialogs.at(-1) === dialog;
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      if (!wasTop) return;
      const under = openDialogs.at(-1);
      if (!under) {
        giveFocusBack(opener, point, around);
        return;
      }
      if (under.contains(opener)) opener.focus();
      if (!under.contains(document.activeElement)) under.focus();
    };
  }, []);

  return (
    <div
      className={cx('modal-overlay', overlayClassName)}
      onClick={cancelOnOverlay ? () => cancel.current?.() : undefined}
    >
      <div
        ref={box}
        className={cx('modal-content', className)}
        style={style}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

// The row of buttons at the foot of a dialog, aligned to its end.
export function ModalActions({ className = 'mt16', children }) {
  return <div className={cx('row modal-actions', className)}>{children}</div>;
}

// The usual foot of a dialog: the way back, then the one action the dialog asks for. While
// `busy` (the action's call runs) both are inactive and keep the focus: the way back too, since
// the dialog must stay until the call has answered.
export function ConfirmActions({
  cancelLabel,
  onCancel,
  confirmLabel,
  onConfirm,
  disabled = false,
  busy = false,
  className,
}) {
  return (
    <ModalActions className={className}>
      <button type="button" className="btn-secondary" {...busyPress(busy, onCancel)}>
        {cancelLabel}
      </button>
      <button type="button" className="btn-primary" {...busyPress(busy, onConfirm, disabled)}>
        {confirmLabel}
      </button>
    </ModalActions>
  );
}
