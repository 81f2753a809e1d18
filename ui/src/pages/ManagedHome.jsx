// The home page of a paired, family-managed computer: its health, its linkage permissions,
// what the cloud did for it, and the services its manager can be asked to enable.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { startPoll } from '../lib/poll.js';
import { invoke } from '../bridge/index.js';
import HealthScoreRing from '../components/HealthScoreRing.jsx';
import { useAdminNotice } from '../lib/admin_notice.js';
import { useLoginQuery } from '../lib/app_calls.js';
import { homeServices, servicePath } from '../lib/home_services.js';
import { busyPress, Card, FocusSpot, KeyValueRow, Page, pressable, SectionTitle } from '../components/kit.jsx';
import { activityTime, formatPrice, shortId } from '../lib/format.js';
import LinkageAuthSection from '../components/LinkageAuthSection.jsx';

export const LOGIN_POLL_MS = 30000;
const ACTIVITY_LIMIT = 10;

const PLAYBOOK_NAMES = {
  pc_checkup: '电脑体检',
  pc_clean: '垃圾清理',
  pc_reinstall: '重装焕新',
  pc_startup_audit: '开机项审计',
  pc_patch_check: '补丁检查',
  server_checkup: '服务器体检',
  server_security_audit: '安全审计',
  patrol_readonly: '只读巡检',
};

// The part before the first "@" names the playbook; an unknown name is shown as it is.
export function playbookLabel(name) {
  if (typeof name !== 'string' || name === '') return '运维任务';
  const base = name.split('@')[0];
  return Object.hasOwn(PLAYBOOK_NAMES, base) ? PLAYBOOK_NAMES[base] : name;
}

const textOr = (promise) =>
  promise.then(
    (v) => (typeof v === 'string' ? v : ''),
    () => '',
  );

export default function ManagedHome() {
  const navigate = useNavigate();
  const [deviceName, setDeviceName] = useState('');
  const [hardwareId, setHardwareId] = useState('');
  const [services, setServices] = useState([]);
  const [requested, setRequested] = useState(() => new Set());
  const [locationOn, setLocationOn] = useState(false);
  const loginState = useLoginQuery();

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        const state = await loginState();
        if (!alive) return;
        if (state?.logged_in !== true) return navigate('/work');
        if (state?.managed !== true) return navigate('/');
        const [name, id] = await Promise.all([textOr(invoke('get_device_name')), textOr(invoke('get_hardware_id'))]);
        if (!alive) return;
        setDeviceName(name);
        setHardwareId(id);
      } catch (e) {
        console.error('[managed] init failed:', e);
      }
    })();
    invoke('get_pricing').then(
      (pricing) => alive && setServices(homeServices(pricing)),
      () => {},
    );
    invoke('list_device_service_requests').then(
      (items) => {
        if (!alive || !Array.isArray(items)) return;
        const pendingKeys = items.filter((r) => r?.status === 'pending').map((r) => r.service_key);
        setRequested((old) => new Set([...old, ...pendingKeys]));
      },
      () => {},
    );
    invoke('get_linkage_settings', { deviceId: null }).then(
      (s) => alive && setLocationOn(s?.location === true),
      () => {},
    );

    const poll = startPoll(async () => {
      const state = await loginState();
      if (poll.active && state?.logged_in !== true) {
        poll.stop();
        navigate('/work');
      }
    }, LOGIN_POLL_MS);
    return () => {
      alive = false;
      poll.stop();
    };
  }, [navigate, loginState]);

  const markRequested = (key) => setRequested((old) => new Set(old).add(key));

  return (
    <Page title="🛡️ 已由家人托管 · 运行正常" subtitle="这台电脑不需要登录。缴费、订阅和设备管理都由家人在手机上完成。">
      <div className="stack-lg">
        <div style={{ display: 'flex', justifyContent: 'center' }}>
          <HealthScoreRing size={96} />
        </div>
        <Card>
          <KeyValueRow label="设备名" value={deviceName || '—'} />
          <KeyValueRow label="硬件指纹" value={shortId(hardwareId)} />
          <KeyValueRow label="守护状态" value={<span className="text-success">运行中（每 60 秒心跳上报）</span>} />
        </Card>
        {locationOn && (
          <Card className="card-cyan">
            📍 位置追踪已开启，你的管理员可以看到本机大概位置。不想被看到可在下方「联动授权」里关掉。
          </Card>
        )}
        <LinkageAuthSection />
        <ActivitySection />
        {services.length > 0 && (
          <div>
            <SectionTitle>✨ 这台电脑还能做的事</SectionTitle>
            <Card>
              {services.map((s) => (
                <ServiceRow
                  key={s.key}
                  service={s}
                  requested={requested.has(s.key)}
                  onRequested={() => markRequested(s.key)}
                />
              ))}
            </Card>
          </div>
        )}
      </div>
    </Page>
  );
}

function ActivitySection() {
  const [items, setItems] = useState(null);

  useEffect(() => {
    let alive = true;
    invoke('get_device_activity').then(
      (list) => alive && Array.isArray(list) && setItems(list),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  if (!items) return null;
  return (
    <div data-testid="activity">
      <SectionTitle>🧠 Vintaro 为这台电脑做过的事</SectionTitle>
      <Card>
        {items.length === 0 ? (
          <p className="empty">还没有动静——Vintaro 做的工作都会记在这里。</p>
        ) : (
          items.slice(0, ACTIVITY_LIMIT).map((item, i) => (
            <div
              key={item.task_id ?? i}
              className="settings-row anim-fade-in-up"
              style={{ animationDelay: i * 70 + 'ms', alignItems: 'flex-start' }}
            >
              <div className="row" style={{ alignItems: 'flex-start', minWidth: 0 }}>
                <span className="dot" style={{ background: 'var(--primary)', marginTop: 7, flex: 'none' }} />
                <div style={{ minWidth: 0 }}>
                  <div>
                    <span className="bold">{playbookLabel(item.playbook_name)}</span>{' '}
                    <span className="text-primary small">{item.state_label || item.state}</span>
                  </div>
                  {item.summary && <div className="small muted">{item.summary}</div>}
                </div>
              </div>
              <span className="small dim" style={{ flex: 'none' }}>
                {activityTime(item.created_at)}
              </span>
            </div>
          ))
        )}
      </Card>
    </div>
  );
}

function ServiceRow({ service, requested, onRequested }) {
  const navigate = useNavigate();
  const { sending, error, notify } = useAdminNotice(service.key, { onNotified: onRequested });

  const price = formatPrice(service);
  return (
    <div className="settings-row">
      <div style={{ minWidth: 0, textAlign: 'left' }}>
        <div
          style={{ cursor: 'pointer' }}
          title="查看功能介绍与使用指南"
          {...pressable(() => navigate(servicePath(service.key)))}
        >
          <span className="bold">{service.name}</span> <span className="small text-primary">介绍 ›</span>
        </div>
        <div className="small muted">
          {price}
          {service.free_tier ? ' · 免费版含：' + service.free_tier : ''}
        </div>
        {error && <div className="small text-danger">{error}</div>}
      </div>
      <FocusSpot as="span" style={{ flex: 'none' }}>
        {requested ? (
          <span className="small dim">已通知管理员</span>
        ) : (
          <button type="button" className="btn-sm-primary" {...busyPress(sending, notify)}>
            {sending ? '通知中…' : '通知管理员'}
          </button>
        )}
      </FocusSpot>
    </div>
  );
}
