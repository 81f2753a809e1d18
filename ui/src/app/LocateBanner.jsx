// Shown when the account calls this computer ("locate-ping").
export const LOCATE_BANNER_MS = 30000;

export default function LocateBanner({ onClose }) {
  return (
    <div className="locate-banner" role="alert" onClick={onClose}>
      📍 你的账号正在远程呼叫这台电脑 —— 如果不是你本人操作，请检查账号安全（点击关闭）
    </div>
  );
}
