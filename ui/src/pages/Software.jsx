// Installed and upgradable programs through the system's package manager, with
// upgrade and uninstall after a confirmation.
import { useEffect, useState } from 'react';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { invoke } from '../bridge/index.js';
import { Badge, busyPress, Card, ConfirmActions, EmptyState, Modal, Page } from '../components/kit.jsx';
import { listOf } from '../lib/values.js';

export const INSTALLED_LIMIT = 200;

const ACTIONS = {
  upgrade: {
    verb: '升级',
    busy: '升级中...',
    text: '将通过 winget 下载并安装最新版本，过程中该软件可能会被重启。',
    command: 'winget_upgrade_one',
  },
  uninstall: {
    verb: '卸载',
    busy: '卸载中...',
    text: '卸载后该软件及其数据将被移除。如有重要数据请先自行备份。',
    command: 'winget_uninstall_one',
  },
};

// The installed programs whose name, id or publisher contains the search text.
export function filterInstalled(apps, search) {
  const needle = search.trim().toLowerCase();
  if (!needle) return apps;
  return apps.filter((a) =>
    [a.name, a.id, a.publisher].some((f) => typeof f === 'string' && f.toLowerCase().includes(needle)),
  );
}

function Unsupported({ title, detail }) {
  return (
    <EmptyState>
      <p>{title}</p>
      <p className="small mt8">{detail}</p>
    </EmptyState>
  );
}

// undefined while loading
function useList(command, tag) {
  const [items, setItems] = useState(undefined);
  const load = () =>
    invoke(command).then(
      (v) => setItems(listOf(v)),
      (e) => {
        console.error(tag, e);
        setItems([]);
      },
    );
  return [items, load];
}

function Manager({ status }) {
  const [upgrades, loadUpgrades] = useList('winget_list_upgrades', '[software] list upgrades failed:');
  const [installed, loadInstalled] = useList('winget_list_installed', '[software] list installed failed:');
  const [tab, setTab] = useState('upgrade');
  const [search, setSearch] = useState('');
  const [asking, setAsking] = useState(null); // {kind, app}
  const [message, setMessage] = useState(null); // {text, ok}
  // One upgrade or uninstall at a time, owned by the app: a page opened while it runs shows which
  // program it works on, and its answer when it has come.
  const action = useAppCall(CALL.software, (outcome) => {
    if (!outcome.ok) {
      setMessage({ text: '操作失败：' + errorText(outcome.error), ok: false });
      return;
    }
    const result = outcome.value;
    setMessage({ text: result?.message ?? '', ok: result?.ok === true });
    if (result?.ok !== true) return;
    if (outcome.target.kind === 'upgrade') loadUpgrades();
    else loadInstalled();
  });
  const running = action.running ? action.target.id : null; // id of the program being worked on

  useEffect(() => {
    loadUpgrades();
    loadInstalled();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function confirmAction() {
    const { kind, app } = asking;
    setAsking(null);
    action.start(() => invoke(ACTIONS[kind].command, { id: app.id }), { kind, id: app.id });
  }

  const count = (items) => (items === undefined ? '' : '（' + items.length + '）');
  const matches = filterInstalled(installed ?? [], search);

  return (
    <Page
      title={<span className="gradient-text">软件管理</span>}
      subtitle={'基于 Windows 官方 winget（' + (status.version || '已就绪') + '）。升级/卸载前都会再跟您确认一次。'}
    >
      <div className="row mb16">
        <button type="button" className={tab === 'upgrade' ? 'chip chip-on' : 'chip'} onClick={() => setTab('upgrade')}>
          {'可升级' + count(upgrades)}
        </button>
        <button
          type="button"
          className={tab === 'installed' ? 'chip chip-on' : 'chip'}
          onClick={() => setTab('installed')}
        >
          {'已安装' + count(installed)}
        </button>
      </div>

      {message && (
        <Card className="mb16">
          <span className={message.ok ? 'text-success' : 'text-danger'}>{message.text}</span>
        </Card>
      )}

      {tab === 'upgrade' && (
        <Card>
          {upgrades === undefined && <p className="muted scanning">⏳ 正在检查更新...</p>}
          {upgrades?.length === 0 && <p className="text-success">✅ 所有软件都是最新版本</p>}
          {upgrades?.map((u) => (
            <div key={u.id} className="kv">
              <div>
                <div className="bold">{u.name}</div>
                <div className="small muted">
                  {u.version + ' → '}
                  <span className="text-success">{u.available}</span>
                </div>
              </div>
              <button
                type="button"
                className="btn-sm-primary"
                {...busyPress(running !== null, () => setAsking({ kind: 'upgrade', app: u }))}
              >
                {running === u.id ? ACTIONS.upgrade.busy : '升级'}
              </button>
            </div>
          ))}
        </Card>
      )}

      {tab === 'installed' && (
        <Card>
          <input
            className="input mb12"
            placeholder="搜索软件名 / 发布者..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {installed === undefined && <p className="muted scanning">⏳ 正在读取已安装软件...</p>}
          {installed !== undefined && matches.length === 0 && (
            <EmptyState>{search.trim() ? '没有匹配的软件' : '暂无数据'}</EmptyState>
          )}
          {matches.slice(0, INSTALLED_LIMIT).map((a) => (
            <div key={a.id} className="kv" data-testid="installed-row">
              <div>
                <div className="row">
                  <span className="bold">{a.name}</span>
                  {a.suspicious && <Badge tone="danger">风险软件</Badge>}
                </div>
                <div className="small muted">
                  {a.version}
                  {a.publisher ? ' · ' + a.publisher : ''}
                </div>
              </div>
              <button
                type="button"
                className={a.suspicious ? 'btn-sm text-danger' : 'btn-sm'}
                {...busyPress(running !== null, () => setAsking({ kind: 'uninstall', app: a }))}
              >
                {running === a.id ? ACTIONS.uninstall.busy : '卸载'}
              </button>
            </div>
          ))}
          {matches.length > INSTALLED_LIMIT && <p className="small dim mt12">仅显示前 200 条，请用搜索缩小范围</p>}
        </Card>
      )}

      {asking && (
        <Modal onCancel={() => setAsking(null)} cancelOnOverlay>
          <h2 className="mb12">{'确认' + ACTIONS[asking.kind].verb + '「' + asking.app.name + '」？'}</h2>
          <p className="muted">{ACTIONS[asking.kind].text}</p>
          <ConfirmActions
            cancelLabel="再想想"
            onCancel={() => setAsking(null)}
            confirmLabel={'确认' + ACTIONS[asking.kind].verb}
            onConfirm={confirmAction}
          />
        </Modal>
      )}
    </Page>
  );
}

export default function Software() {
  // undefined while loading
  const [status, setStatus] = useState(undefined);

  useEffect(() => {
    let alive = true;
    invoke('winget_status').then(
      (s) => alive && setStatus(s ?? {}),
      (e) => {
        console.error('[software] status failed:', e);
        if (alive) setStatus({ supported: false, available: false });
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  if (status?.supported === true && status?.available === true) return <Manager status={status} />;

  let body;
  if (status === undefined) body = <Card className="scanning">⏳ 正在检测软件管理环境...</Card>;
  else if (status.supported !== true)
    body = (
      <Unsupported title="软件管理目前仅支持 Windows 设备" detail="macOS / Linux 设备的软件管理能力在后续版本提供。" />
    );
  else
    body = (
      <Unsupported
        title="未检测到 Windows 应用安装器（winget）"
        detail="请在微软应用商店安装「应用安装器」（App Installer）后重启本应用；Windows 10 1809+ / Windows 11 均支持。"
      />
    );
  return <Page title={<span className="gradient-text">软件管理</span>}>{body}</Page>;
}
