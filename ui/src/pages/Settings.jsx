// Settings: account and binding, this computer, autostart, popup blocking, the agreement,
// and the about box with the update check.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { CALL, useAppCall, useLoginQuery } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { shortId } from '../lib/format.js';
import { MAKER_NAME, MAKER_WEB_HOST } from '../lib/site.js';
import { BindingActions } from './settings/binding.jsx';
import { Row, Section } from './settings/layout.jsx';
import { PopupGuardSection } from './settings/popup_guard.jsx';
import { UPDATE_CHECK_TIMEOUT_MS } from '../components/UpdateModal.jsx';
import {
  appVersion,
  autostartDisable,
  autostartEnable,
  autostartIsEnabled,
  checkUpdate,
  invoke,
} from '../bridge/index.js';
import { busyPress, Page, Switch } from '../components/kit.jsx';

const DAY_SEC = 86400;

// Whole days left on the device token; never negative.
export function tokenDays(seconds) {
  const n = Number(seconds);
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.floor(n / DAY_SEC));
}

export default function Settings() {
  const navigate = useNavigate();
  const [hardwareId, setHardwareId] = useState('');
  const [accepted, setAccepted] = useState(null);
  const [version, setVersion] = useState('');
  // undefined until the core has answered; null when the load stopped before it did
  const [login, setLogin] = useState(undefined);
  const [deviceName, setDeviceName] = useState('');
  const [autostart, setAutostart] = useState(null);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [guard, setGuard] = useState(null);
  // The check belongs to the app, which offers what it finds wherever the user is by then.
  const updateCheck = useAppCall(CALL.updateCheck);
  // A rebind or an unbind that runs, or whose answer waits, is shown before the page knows the
  // login: the page's own queries wait behind it on the command thread.
  const rebindCall = useAppCall(CALL.rebind);
  const unbindCall = useAppCall(CALL.unbind);
  const bindingCall =
    rebindCall.running || rebindCall.outcome !== null || unbindCall.running || unbindCall.outcome !== null;
  // Once shown for such a call, the actions stay until the login is known: their answer is kept
  // in them.
  const [earlyActions, setEarlyActions] = useState(false);
  if (bindingCall && !earlyActions && login === undefined) setEarlyActions(true);
  const loginState = useLoginQuery();
  const alive = useRef(true);

  const readAutostart = useCallback(
    () =>
      autostartIsEnabled().then(
        (on) => alive.current && setAutostart(on === true),
        (e) => console.error('[settings] autostart isEnabled failed:', e),
      ),
    [],
  );

  const loadGuard = useCallback(
    () =>
      invoke('popup_guard_get_state').then(
        (state) => alive.current && setGuard(state),
        (e) => console.error('[settings] popup guard state failed:', e),
      ),
    [],
  );

  useEffect(() => {
    alive.current = true;
    (async () => {
      try {
        const id = await invoke('get_hardware_id');
        if (!alive.current) return;
        setHardwareId(typeof id === 'string' ? id : '');
        const ok = await invoke('check_install_protocol');
        if (!alive.current) return;
        setAccepted(ok === true);
        appVersion().then(
          (v) => alive.current && setVersion(typeof v === 'string' ? v : ''),
          (e) => console.error('[settings] getVersion failed:', e),
        );
        const state = await loginState();
        if (!alive.current) return;
        setLogin(state ?? null);
        const name = await invoke('get_device_name').catch(() => '');
        if (!alive.current) return;
        setDeviceName(typeof name === 'string' ? name : '');
        readAutostart();
        loadGuard();
      } catch (e) {
        console.error('[settings] load failed:', e);
        if (alive.current) setLogin((known) => known ?? null);
      }
    })();
    return () => {
      alive.current = false;
    };
  }, [readAutostart, loadGuard, loginState]);

  // The switch ignores presses while its change runs (see Switch).
  async function toggleAutostart() {
    setAutostartBusy(true);
    try {
      await (autostart ? autostartDisable() : autostartEnable());
      await readAutostart();
    } catch (e) {
      console.error('[settings] autostart toggle failed:', e);
      window.alert('开机自启设置失败：' + errorText(e));
    } finally {
      if (alive.current) setAutostartBusy(false);
    }
  }

  const checkForUpdate = () => updateCheck.start(() => checkUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS }));

  const known = login !== undefined;
  const loggedIn = login?.logged_in === true;
  const managed = login?.managed === true;
  const loading = <p className="small muted">加载中...</p>;

  return (
    <Page title={<span className="gradient-text">设置</span>}>
      <div className="stack-lg">
        <Section title="账号" hint="手机号 + 验证码登录, 设备绑定到账号名下">
          {!known ? (
            loading
          ) : loggedIn ? (
            <>
              <Row label="账号 ID" copy={login.account_id || undefined}>
                {shortId(login.account_id)}
              </Row>
              <Row label="设备 ID" copy={login.device_id || undefined}>
                {shortId(login.device_id)}
              </Row>
              <Row label="设备凭证">
                <span className="text-success">{'剩余 ' + tokenDays(login.token_remaining_sec) + ' 天'}</span>
              </Row>
            </>
          ) : (
            <p className="small muted">本变体无账号登录，设备配对后由管理者在手机 / Portal 上托管。</p>
          )}
        </Section>

        <Section title="设备绑定" hint="本机与账号的绑定关系，换机/转让时在这里处理">
          {!known ? (
            loading
          ) : loggedIn ? (
            <>
              <Row label="绑定状态">
                <span className="text-success">{managed ? '已由家人托管' : '已绑定（自己用）'}</span>
              </Row>
              <Row label="设备名">{deviceName || '—'}</Row>
              <Row label="硬件指纹" copy={hardwareId || undefined}>
                {shortId(hardwareId, { missing: '加载中...' })}
              </Row>
              {managed && <p className="small dim mt8">托管设备的重绑/解绑由主人在手机或 Portal 上操作。</p>}
            </>
          ) : (
            <p className="small muted">未绑定，请先登录或完成托管配对。</p>
          )}
          {/* In one place whether the login is known yet or not, so that what it shows stays. */}
          {(known ? loggedIn && !managed : earlyActions) && <BindingActions onUnbound={() => navigate('/work')} />}
        </Section>

        <Section title="本机信息">
          <Row label="硬件指纹" copy={hardwareId || undefined}>
            <span className="mono">{shortId(hardwareId, { length: 16, ellipsis: '...', missing: '加载中...' })}</span>
          </Row>
          <Row label="指纹类型">主板+CPU 序列号 SHA-256</Row>
        </Section>

        <Section title="开机自动启动" hint="开启后，开机登录时 Vintaro 自动在后台开始守护">
          <div className="settings-row">
            <div>
              <div className="bold">开机自动启动 Vintaro</div>
              <div className="small dim">默认关闭。开启后每次开机自动启动，可随时在这里关掉</div>
            </div>
            <Switch
              label="开机自动启动 Vintaro"
              checked={autostart === true}
              busy={autostartBusy}
              onChange={toggleAutostart}
            />
          </div>
        </Section>

        {guard?.supported === true && <PopupGuardSection guard={guard} reload={loadGuard} />}

        <Section title="服务协议">
          <Row label="协议状态">
            {accepted ? <span className="text-success">✓ 已同意</span> : <span className="text-warning">✗ 未同意</span>}
          </Row>
          <Row label="当前版本">v1.7</Row>
          <button type="button" className="btn-sm mt8" onClick={() => window.alert('重读协议功能 Sprint 3 实现')}>
            重读服务协议
          </button>
        </Section>

        <Section title="关于 Vintaro">
          <Row label="版本">{version ? 'V' + version : '—'}</Row>
          <Row label="客户端大小">{'< 15MB'}</Row>
          <Row label="CPU 占用">{'< 0.3% (空闲)'}</Row>
          <Row label="内存占用">{'< 35MB'}</Row>
          <button type="button" className="btn-sm-primary mt8" {...busyPress(updateCheck.running, checkForUpdate)}>
            {updateCheck.running ? '检查中...' : '检查更新'}
          </button>
          <div className="small dim mt16" style={{ textAlign: 'center' }}>
            <p>Vintaro — 电脑自动修</p>
            <p>{'由 ' + MAKER_NAME + ' 出品 · ' + MAKER_WEB_HOST}</p>
            <p>默默守护您的电脑。</p>
          </div>
        </Section>
      </div>
    </Page>
  );
}
