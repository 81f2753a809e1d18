// The dialog offering a newer client version: confirm → downloading → done | error.
import { useEffect, useRef, useState } from 'react';
import { downloadAndInstall, restartApp } from '../bridge/index.js';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { formatDownloadSize } from '../lib/format.js';
import { ConfirmActions, Modal } from './kit.jsx';

export const RESTART_DELAY_MS = 1200;
// How long the start-up and the settings page's update check wait for the feed.
export const UPDATE_CHECK_TIMEOUT_MS = 10000;

export function progressText(downloaded, total) {
  if (total > 0) return formatDownloadSize(downloaded) + ' / ' + formatDownloadSize(total);
  if (downloaded > 0) return formatDownloadSize(downloaded);
  return '准备中';
}

export default function UpdateModal({ update, onClose }) {
  const [phase, setPhase] = useState('confirm');
  const restartTimer = useRef(null);
  // One download per process: a dialog opened while one runs shows that one, and its end reaches
  // whichever dialog is open by then.
  const download = useAppCall(CALL.updateDownload, (outcome) => {
    if (!outcome.ok) {
      console.error('[updater] download/install failed:', outcome.error);
      setPhase('error');
      return;
    }
    setPhase('done');
    clearTimeout(restartTimer.current);
    restartTimer.current = setTimeout(() => {
      restartApp().catch(() => {});
    }, RESTART_DELAY_MS);
  });
  const shown = download.running ? 'downloading' : phase;
  const { downloaded = 0, total = 0 } = download.progress ?? {};

  useEffect(() => () => clearTimeout(restartTimer.current), []);

  function start() {
    download.start((report) => {
      report({ downloaded: 0, total: 0 });
      return downloadAndInstall(update, (msg) => {
        if (msg?.event === 'Started') {
          const length = msg.data?.contentLength;
          if (typeof length === 'number') report((p) => ({ ...p, total: length }));
        } else if (msg?.event === 'Progress') {
          const chunk = msg.data?.chunkLength ?? 0;
          report((p) => ({ ...p, downloaded: p.downloaded + chunk }));
        }
      });
    });
  }

  return (
    // Escape does what the phase's dismissing button does; downloading and done have none.
    <Modal className="update-dialog" onCancel={shown === 'confirm' || shown === 'error' ? onClose : undefined}>
      <h2 className="mb12">{'发现新版本 v' + update.version}</h2>
      {shown === 'confirm' && (
        <>
          {update.date && <p className="small dim">{'发布于 ' + update.date}</p>}
          {update.body && <p className="small muted mt8 pre-line">{update.body}</p>}
          <p className="small muted mt12">升级包将在下载校验签名后自动安装并重启客户端，当前操作不受影响。</p>
          <ConfirmActions cancelLabel="暂不升级" onCancel={onClose} confirmLabel="立即升级" onConfirm={start} />
        </>
      )}
      {shown === 'downloading' && (
        <>
          <p>正在下载升级包...</p>
          <p className="small muted mt8" data-testid="update-progress">
            {progressText(downloaded, total)}
          </p>
        </>
      )}
      {shown === 'done' && <p className="text-success">安装完成，客户端即将自动重启；若未重启请手动关闭后重新打开。</p>}
      {shown === 'error' && (
        <>
          <p className="text-danger">下载或安装失败（可能是网络波动），当前版本不受影响，可稍后重试。</p>
          <ConfirmActions cancelLabel="关闭" onCancel={onClose} confirmLabel="重试" onConfirm={start} />
        </>
      )}
    </Modal>
  );
}
