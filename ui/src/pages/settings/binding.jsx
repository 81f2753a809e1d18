import { useState } from 'react';
import { invoke } from '../../bridge/index.js';
import { busyPress, Modal, ModalActions } from '../../components/kit.jsx';
import { CALL, useAppCall } from '../../lib/app_calls.js';
import { errorText } from '../../lib/error_text.js';

// Rebind to the current fingerprint, or unbind this computer; one action at a time. Both belong
// to the app: a page opened while one runs shows it running, and its answer when it has come.
export function BindingActions({ onUnbound }) {
  const [ok, setOk] = useState('');
  const [error, setError] = useState('');
  const [confirming, setConfirming] = useState(false);
  const rebindCall = useAppCall(CALL.rebind, (outcome) => {
    if (outcome.ok) setOk('重绑成功，设备指纹已更新');
    else setError(errorText(outcome.error));
  });
  const unbindCall = useAppCall(CALL.unbind, (outcome) => {
    if (outcome.ok) {
      onUnbound();
      return;
    }
    setError(errorText(outcome.error));
    setConfirming(false);
  });
  let running = null;
  if (rebindCall.running) running = 'rebind';
  else if (unbindCall.running) running = 'unbind';

  function rebind() {
    if (!window.confirm('换机重绑会把本机绑定刷新为当前硬件指纹，每台设备每年只有 1 次额度。确定继续？')) return;
    setOk('');
    setError('');
    rebindCall.start(() => invoke('device_rebind'));
  }

  function unbind() {
    setOk('');
    setError('');
    unbindCall.start(() => invoke('device_unbind'));
  }

  return (
    <div className="mt12">
      {ok && <p className="callout callout-success mb8">{ok}</p>}
      {error && <p className="callout callout-danger mb8">{error}</p>}
      <div className="row">
        <button type="button" className="btn-sm" {...busyPress(running !== null, rebind)}>
          {running === 'rebind' ? '重绑中...' : '换机重绑（每年 1 次额度）'}
        </button>
        <button
          type="button"
          className="btn-sm btn-danger-text"
          {...busyPress(running !== null, () => setConfirming(true))}
        >
          解绑此电脑
        </button>
      </div>
      {(confirming || running === 'unbind') && (
        <Modal style={{ maxWidth: 420 }} onCancel={running === 'unbind' ? undefined : () => setConfirming(false)}>
          <h2 className="mb12" style={{ fontSize: 18 }}>
            确定解绑此电脑？
          </h2>
          <p className="small muted">解绑后：</p>
          <p className="small muted">· 这台电脑立即停止上报，客户端回到首屏</p>
          <p className="small muted">· 订阅仍保留在您的账号上，不会丢失</p>
          <p className="small muted">· 之后可以随时重新绑定这台电脑，服务自动恢复</p>
          <ModalActions>
            <button
              type="button"
              className="btn-secondary"
              {...busyPress(running === 'unbind', () => setConfirming(false))}
            >
              取消
            </button>
            <button
              type="button"
              className="btn-secondary btn-danger-text"
              {...busyPress(running === 'unbind', unbind)}
            >
              {running === 'unbind' ? '解绑中...' : '确认解绑'}
            </button>
          </ModalActions>
        </Modal>
      )}
    </div>
  );
}
