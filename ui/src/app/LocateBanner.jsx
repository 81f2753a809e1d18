// Shown when the account calls this computer ("locate-ping").
export const LOCATE_BANNER_MS = 30000;

export const LOCATE_TEXT = '📍 你的账号正在远程呼叫这台电脑 —— 如果不是你本人操作，请检查账号安全（点击关闭）';

export default function LocateBanner({ onClose }) {
  return (
    <>
      {/* The live region is announced as it appears; its text is a button, so that Tab reaches
          the banner and Enter or Space closes it (a click anywhere on the banner does too), as
          does Escape while it has the focus. */}
      <div className="locate-banner" role="alert" onClick={onClose}>
        <button
          type="button"
          className="locate-banner-close"
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            onClose();
          }}
        >
          {LOCATE_TEXT}
        </button>
      </div>
      {/* The banner stays fixed on top; this empty twin in the flow, drawing the same text
          invisibly, takes its height (however the text wraps) so no heading lies under it. */}
      <div className="locate-banner locate-banner-space" aria-hidden="true" data-text={LOCATE_TEXT} />
    </>
  );
}
