// This device's transfer key: its fingerprint and public key, or the button that enables it.
import { busyPress, Card, FocusSpot, SectionTitle } from '../../components/kit.jsx';

export function KeySection({ status, busy, onEnable }) {
  return (
    <Card>
      <SectionTitle>本机互传密钥</SectionTitle>
      <FocusSpot>
        {status.enabled ? (
          <>
            <p>
              {'已启用 · 公钥指纹后四位：'}
              <span className="mono bold">{status.fingerprint}</span>
            </p>
            <p className="small muted mt8">把完整公钥发给对端核对：</p>
            <div className="code-wrap mt8">{status.pubkey_b64}</div>
          </>
        ) : (
          <>
            <p className="muted">首次使用需要生成设备密钥对并把公钥上送服务端（私钥只保存在本机）。</p>
            <button type="button" className="btn-primary mt12" {...busyPress(busy, onEnable)}>
              启用互传
            </button>
          </>
        )}
      </FocusSpot>
    </Card>
  );
}
