// The three linkage permissions of a device as switches; one change at a time.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge/index.js';
import { Switch } from './kit.jsx';

export const LINKAGE_PERMISSIONS = [
  { key: 'location', label: '位置追踪', desc: '允许管理员查看这台设备的粗略位置（城市级）' },
  { key: 'ring', label: '远程呼叫', desc: '允许管理员让这台设备响铃（找设备时用）' },
  { key: 'transfer', label: '互传接收', desc: '允许其他设备向这台设备发起文件互传' },
];

// `deviceId` null (the default) means this device.
export default function LinkageAuthSection({ deviceId = null }) {
  const [settings, setSettings] = useState(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    invoke('get_linkage_settings', { deviceId }).then(
      (s) => alive && s && typeof s === 'object' && setSettings(s),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [deviceId]);

  if (!settings) return null;

  // The switches ignore presses while a change runs (see Switch).
  async function toggle(key, value) {
    setBusy(true);
    // only the changed key carries a value; the cloud keeps the others
    const change = { deviceId, location: null, ring: null, transfer: null, [key]: value };
    try {
      const answer = await invoke('put_linkage_settings', change);
      if (answer && typeof answer === 'object') setSettings(answer);
    } catch {
      // the switch keeps its old state
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="settings-section" data-testid="linkage-auth">
      <div className="settings-section-title">🔗 联动授权</div>
      <p className="small dim mb8">关掉后对应功能立即对这台设备停用；每次使用都会记在「工作动态」里</p>
      {LINKAGE_PERMISSIONS.map((p) => (
        <div key={p.key} className="settings-row" style={busy ? { opacity: 0.5 } : undefined}>
          <div style={{ textAlign: 'left' }}>
            <div className="bold">{p.label}</div>
            <div className="small dim">{p.desc}</div>
          </div>
          <Switch label={p.label} checked={settings[p.key] === true} busy={busy} onChange={(v) => toggle(p.key, v)} />
        </div>
      ))}
    </div>
  );
}
