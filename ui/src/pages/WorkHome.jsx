// The home page of a computer that nobody manages yet: the client guards it locally and
// offers to hand it to a family member by pairing.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { invoke } from '../bridge/index.js';
import HealthScoreRing from '../components/HealthScoreRing.jsx';
import { useLoginQuery } from '../lib/app_calls.js';
import { homeServices, servicePath } from '../lib/home_services.js';
import { Card, KeyValueRow, Page, pressable } from '../components/kit.jsx';
import { formatPrice, localDateTime, shortId } from '../lib/format.js';
import { listOf } from '../lib/values.js';

const textOr = (promise, fallback = '') =>
  promise.then(
    (v) => (typeof v === 'string' ? v : fallback),
    () => fallback,
  );

const UNMANAGED_TEXT =
  '尚未接入托管：目前只在这台电脑上本地工作。登录账号或让家人扫码托管后， 才能在手机 / 网页上看到这台电脑的状态并远程管理；' +
  ' 接入后这里还会记录 Vintaro 为这台电脑做过的每一件事。';
const FAMILY_TEXT =
  '家人扫码或输配对码后，就能在手机上看到这台电脑的状态、帮你处理问题； 缴费订阅都由家人操心，你只管用得顺手。';

export default function WorkHome() {
  const navigate = useNavigate();
  const [deviceName, setDeviceName] = useState('');
  const [hardwareId, setHardwareId] = useState('');
  const [lastRun, setLastRun] = useState(null);
  const [services, setServices] = useState([]);
  const loginState = useLoginQuery();

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        const state = await loginState();
        if (state?.logged_in === true && state?.managed === true) {
          if (alive) navigate('/managed');
          return;
        }
      } catch (e) {
        // the page still describes this computer
        console.error('[work] init failed:', e);
      }
      const [name, id] = await Promise.all([textOr(invoke('get_device_name')), textOr(invoke('get_hardware_id'))]);
      if (!alive) return;
      setDeviceName(name);
      setHardwareId(id);
    })();
    invoke('get_guardian_state').then(
      (state) => {
        const history = listOf(state?.history);
        if (alive && history.length > 0) setLastRun(history.at(-1));
      },
      () => {},
    );
    invoke('get_pricing').then(
      (pricing) => alive && setServices(homeServices(pricing)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [navigate, loginState]);

  const lines = listOf(lastRun?.lines).slice(0, 3);
  return (
    <Page>
      <div className="stack-lg">
        <div>
          <h1 className="page-title gradient-text" style={{ display: 'inline-block' }}>
            Vintaro
          </h1>
          <p className="bold text-primary">能自我进化的高级运维专家！</p>
          <p className="muted">
            {'正在本机守护这台电脑' + (deviceName ? '（' + deviceName + '）' : '') + '，无需登录。'}
          </p>
        </div>

        <Card>
          <div className="row" style={{ gap: 16, alignItems: 'center' }}>
            <HealthScoreRing size={84} />
            <div>
              <p className="bold">Vintaro 正在守护这台电脑</p>
              <p className="small muted">体检、垃圾清理、开机项审计都在后台自动做，不需要你操作。</p>
            </div>
          </div>
          <div className="mt12">
            <KeyValueRow label="守护状态" value={<span className="text-success">运行中（每 60 秒心跳）</span>} />
            <KeyValueRow label="硬件指纹" value={shortId(hardwareId, { missing: '加载中...' })} />
            <KeyValueRow label="托管状态" value={<span className="dim">尚未接入托管</span>} />
          </div>
        </Card>

        <Card className="card-dashed">
          <p className="small muted">{UNMANAGED_TEXT}</p>
        </Card>

        {lastRun && (
          <Card>
            <div className="row-between mb8">
              <span className="bold">🛡️ 最近它悄悄做的事</span>
              {typeof lastRun.at === 'number' && <span className="small dim">{localDateTime(lastRun.at)}</span>}
            </div>
            {lines.map((line, i) => (
              <p key={i} className="small muted anim-fade-in-up" style={{ animationDelay: i * 70 + 'ms' }}>
                {String(line)}
              </p>
            ))}
          </Card>
        )}

        {services.length > 0 && (
          <Card>
            <p className="bold mb8">✨ 这台电脑还能做的事</p>
            {services.map((s) => (
              <div key={s.key} className="list-row row-between" {...pressable(() => navigate(servicePath(s.key)))}>
                <span className="bold">{s.name}</span>
                <span className="small">
                  <span className="muted">{formatPrice(s)}</span> <span className="text-primary">介绍 ›</span>
                </span>
              </div>
            ))}
          </Card>
        )}

        <Card brand style={{ textAlign: 'center' }}>
          <p className="bold">把这台电脑交给家人管起来</p>
          <p className="small muted mt8">{FAMILY_TEXT}</p>
          <button type="button" className="btn-sm-primary mt12" onClick={() => navigate('/pairing')}>
            显示配对码 →
          </button>
        </Card>

        <button type="button" className="btn-primary" onClick={() => navigate('/pairing')}>
          由家人托管（显示配对码）
        </button>
      </div>
    </Page>
  );
}
