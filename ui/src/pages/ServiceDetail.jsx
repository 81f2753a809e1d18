// One purchasable service: what it does, how it is used, and what this computer's user
// can do about it (ask the manager, buy the home-guard bundle, or hand the computer over).
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useAdminNotice } from '../lib/admin_notice.js';
import { useLoginQuery } from '../lib/app_calls.js';
import { invoke } from '../bridge/index.js';
import { Badge, busyPress, Card, FocusSpot, Page } from '../components/kit.jsx';
import { formatPrice, priceText, yuanFromCents } from '../lib/format.js';
import PayModal, { useUnseenPayment } from '../components/PayModal.jsx';
import { isNumber, present } from '../lib/values.js';

export const DESCRIPTIONS = {
  mobile_patrol:
    '解锁手机深度检查项（电池健康、存储碎片、后台耗电等）。体检后给出修复建议，并自动执行已批准的优化动作。',
  pc_maintenance: '电脑日常维护：垃圾清理、开机项审计、补丁检查。保持电脑轻快，远离卡顿和弹窗。',
  pc_reinstall: '系统盘焕新重装（约 20 分钟）。执行前客户端会引导确认备份，重装后自动恢复常用设置。',
  server_ops: '服务器一键部署、安全审计、故障恢复。高危操作会推送到手机，经你批准后才执行。',
  server_checkup: '服务器全面体检：CPU/内存/磁盘/服务状态，生成人话报告并给出修复建议。',
  server_security_audit: '服务器安全基线检查：端口、账号、日志、可疑进程，发现风险并给出加固方案。',
  server_deploy: '标准服务一键部署编排，支持 Nginx/MySQL/Docker 等常见组件，出错自动回滚。',
  server_recover: '服务故障分钟级恢复：自动定位根因、尝试自愈，必要时人工兜底。',
  link_location: '为设备开通位置追踪，可在设备列表看大致位置；找不到设备时还能远程呼叫响铃。',
  link_sync_backup: '两台设备都开通后，可端到端加密互传文件；源设备选择目录，目标设备确认后即开始传输。',
};

const KIND_BADGES = { maintenance: '订阅服务', one_shot: '按次服务', linkage: '跨设备联动' };
const BACK_BY_ROLE = { managed: '/managed', guest: '/work', account: '/account' };
const BUNDLE_KEY = 'home_guard';
const DEFAULT_BUNDLE_NAME = '家庭守护版';

export function describe(key, service) {
  if (Object.hasOwn(DESCRIPTIONS, key)) return DESCRIPTIONS[key];
  if (present(service?.note)) return service.note;
  if (present(service?.free_tier)) return '免费版含：' + service.free_tier;
  return '开通后可在对应设备上使用。';
}

export function roleOf(login) {
  if (login?.logged_in === true) return login.managed === true ? 'managed' : 'account';
  return 'guest';
}

function bundlePriceText(bundle) {
  if (!isNumber(bundle?.price)) return '';
  return '（' + priceText(bundle.price, bundle.unit) + '）';
}

function Guide({ name, service, bundle }) {
  let text;
  if (service.standalone_sale === false) {
    text =
      '「' +
      name +
      '」已并入家庭守护版权益，不再单独售卖。开通家庭守护版' +
      bundlePriceText(bundle) +
      '后即可使用；已订阅的存量权益不受影响，到期前继续有效。';
  } else {
    text = (service.kind === 'one_shot' ? '随用随买，按次扣减额度' : '订阅期内不限次数使用') + '。';
  }
  return (
    <>
      <p className="bold mt16">使用指南</p>
      <p className="small muted mt8">
        {text}
        <br />
        开通后在这台电脑上即可使用对应功能，未开通时操作入口会提示加购。
      </p>
    </>
  );
}

function ManagedAction({ serviceKey, notified, onNotified }) {
  const { sending, error, notify } = useAdminNotice(serviceKey, { onNotified, failText: '通知失败，请稍后重试' });
  return (
    <FocusSpot>
      {notified ? (
        <div className="callout callout-info">已通知你的管理员，开通后本机自动生效</div>
      ) : (
        <>
          <button type="button" className="btn-primary" {...busyPress(sending, notify)}>
            {sending ? '正在通知…' : '通知管理员开通'}
          </button>
          {error && <p className="small text-danger mt8">{error}</p>}
        </>
      )}
    </FocusSpot>
  );
}

// The payment dialog of the bundle, with what it shows (title, amount, note).
function bundlePayment(bundle) {
  const name = bundle?.name || DEFAULT_BUNDLE_NAME;
  return {
    title: '开通' + name + ' · 年付',
    amount: bundle.price_cents / 100,
    note: '套餐账号级生效：互传与位置追踪权益覆盖名下至多 5 台设备，从额度池扣一次；续费时长累加一年。',
  };
}

const buyBundle = () => invoke('purchase_bundle', { bundleKey: BUNDLE_KEY });

function BundleAction({ bundle, bought, onPay }) {
  const navigate = useNavigate();
  const name = bundle?.name || DEFAULT_BUNDLE_NAME;
  if (bought) {
    return (
      <div className="callout callout-success">
        <p className="bold">{'✓ ' + name + (bought.renewed === true ? '已续费（时长累加一年）' : '已开通')}</p>
        <p className="small mt8">互传与位置追踪权益已生效，名下设备（至多 5 台）自动可用</p>
      </div>
    );
  }
  if (isNumber(bundle?.price_cents)) {
    return (
      <button type="button" className="btn-primary" onClick={() => onPay(bundlePayment(bundle))}>
        {'开通' + name + ' ¥' + yuanFromCents(bundle.price_cents) + '/年'}
      </button>
    );
  }
  return (
    <button type="button" className="btn-secondary" onClick={() => navigate('/account')}>
      了解家庭守护版
    </button>
  );
}

export default function ServiceDetail() {
  const { serviceKey } = useParams();
  const navigate = useNavigate();
  const [loading, setLoading] = useState(true);
  const [role, setRole] = useState('guest');
  const [service, setService] = useState(null);
  const [bundle, setBundle] = useState(null);
  const [message, setMessage] = useState('');
  const [notified, setNotified] = useState(false);
  const loginState = useLoginQuery();
  // The bundle's payment dialog, as it was opened: {title, amount, note}. A payment left running
  // when the page went, or answered since, opens it again, while the page still loads too: its
  // own queries wait behind the payment on the command thread. The dialog then stays until the
  // user closes it.
  const [paying, setPaying] = useState(null);
  const [bought, setBought] = useState(null);
  const unseen = useUnseenPayment(BUNDLE_KEY);
  if (unseen && !paying) setPaying(unseen);

  useEffect(() => {
    let alive = true;
    (async () => {
      const login = await loginState().catch(() => null);
      const who = roleOf(login);
      let pricing;
      try {
        pricing = await invoke('get_pricing');
      } catch (e) {
        if (alive) {
          setRole(who);
          setMessage(typeof e === 'string' && e ? e : '加载失败');
          setLoading(false);
        }
        return;
      }
      const services = pricing?.services;
      const entry =
        services && typeof services === 'object' && Object.hasOwn(services, serviceKey) ? services[serviceKey] : null;
      let pendingRequest = false;
      if (who === 'managed') {
        const requests = await invoke('list_device_service_requests').catch(() => []);
        pendingRequest =
          Array.isArray(requests) && requests.some((r) => r?.service_key === serviceKey && r?.status === 'pending');
      }
      if (!alive) return;
      setRole(who);
      setBundle(pricing?.bundles?.[BUNDLE_KEY] ?? null);
      setService(entry);
      if (!entry) setMessage('服务信息不存在');
      setNotified(pendingRequest);
      setLoading(false);
    })();
    return () => {
      alive = false;
    };
  }, [serviceKey, loginState]);

  const back = (
    <button type="button" className="page-back" onClick={() => navigate(BACK_BY_ROLE[role])}>
      ← 返回
    </button>
  );

  // In one place whether the page has loaded or not, so that the dialog stays what it was.
  const dialog = paying && (
    <PayModal
      title={paying.title}
      amount={paying.amount}
      note={paying.note}
      purchase={buyBundle}
      pays={BUNDLE_KEY}
      onSuccess={(data) => setBought(data && typeof data === 'object' ? data : {})}
      onClose={() => setPaying(null)}
    />
  );

  let body;
  if (loading) {
    body = <Card className="scanning">正在加载服务信息…</Card>;
  } else if (message) {
    body = (
      <Card>
        <p className="text-warning">{message}</p>
        <button type="button" className="btn-secondary mt12" onClick={() => window.location.reload()}>
          重试
        </button>
      </Card>
    );
  } else {
    const name = service.name || serviceKey;
    const kindBadge = KIND_BADGES[service.kind] ?? '服务';
    body = (
      <div className="stack-lg">
        <Card>
          <div className="row-between">
            <Badge>{kindBadge}</Badge>
            {service.standalone_sale !== false && (
              <span className="bold">{formatPrice(service) || '价格以配置为准'}</span>
            )}
          </div>
          <h1 className="page-title mt12">{name}</h1>
          <p className="bold mt16">功能介绍</p>
          <p className="small muted mt8">{describe(serviceKey, service)}</p>
          {present(service.trial_days) && (
            <p className="small muted mt8">
              {'含 ' + service.trial_days + ' 天免费试用，试用到期后按订阅价扣减额度。'}
            </p>
          )}
          {present(service.free_tier) && <p className="small muted mt8">{'免费版能力：' + service.free_tier}</p>}
          <Guide name={name} service={service} bundle={bundle} />
        </Card>

        <Card>
          {role === 'managed' && (
            <ManagedAction serviceKey={serviceKey} notified={notified} onNotified={() => setNotified(true)} />
          )}
          {role === 'account' && service.standalone_sale === false && (
            <BundleAction bundle={bundle} bought={bought} onPay={setPaying} />
          )}
          {role === 'account' && service.standalone_sale !== false && (
            <button type="button" className="btn-primary" onClick={() => navigate('/account')}>
              去订阅（额度池扣减）
            </button>
          )}
          {role === 'guest' && (
            <>
              <p className="muted">这台电脑还没人托管。把电脑交给家人管起来后，想要的功能让管理员一键开通。</p>
              <button type="button" className="btn-primary mt12" onClick={() => navigate('/pairing')}>
                把这台电脑交给家人管起来 →
              </button>
            </>
          )}
        </Card>
      </div>
    );
  }

  return (
    <Page>
      {back}
      {body}
      {dialog}
    </Page>
  );
}
