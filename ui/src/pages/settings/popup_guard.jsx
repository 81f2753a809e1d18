import { invoke } from '../../bridge/index.js';
import { Switch } from '../../components/kit.jsx';
import { errorText } from '../../lib/error_text.js';
import { Section } from './layout.jsx';
import { listOf } from '../../lib/values.js';

const RECENT_RECORDS = 8;

// The popup guard; only shown where it is supported.
export function PopupGuardSection({ guard, reload }) {
  const records = listOf(guard.records);
  const whitelist = listOf(guard.whitelist);
  const recent = records.slice(-RECENT_RECORDS).reverse();

  async function act(run) {
    try {
      await run();
    } catch (e) {
      console.error('[settings] popup action failed:', e);
      window.alert('操作失败：' + errorText(e));
    }
    await reload();
  }

  async function toggle() {
    try {
      await invoke('popup_guard_set_enabled', { enabled: !guard.enabled });
    } catch (e) {
      window.alert('弹窗拦截设置失败：' + errorText(e));
    }
    await reload();
  }

  return (
    <Section title="弹窗拦截" hint={'广告弹窗自动关闭 · 当前规则 ' + guard.rules_count + ' 条'}>
      <div className="settings-row">
        <div>
          <div className="bold">自动拦截广告弹窗</div>
          <div className="small dim">默认关闭。开启后命中规则的弹窗会被自动关闭并记录，误拦可点「不再拦截」</div>
        </div>
        <Switch label="自动拦截广告弹窗" checked={guard.enabled === true} onChange={toggle} />
      </div>
      {records.length > 0 && (
        <div className="mt8">
          <div className="row-between">
            <span className="small muted">{'最近拦截（' + records.length + ' 条）'}</span>
            <button type="button" className="btn-sm" onClick={() => act(() => invoke('popup_guard_clear_records'))}>
              清空记录
            </button>
          </div>
          {recent.map((r, i) => (
            <div key={i} className="settings-row">
              <span title={r.process + ' | ' + r.title}>{r.title || r.process}</span>
              <button
                type="button"
                className="btn-sm"
                onClick={() => act(() => invoke('popup_guard_unblock', { key: r.key }))}
              >
                不再拦截
              </button>
            </div>
          ))}
        </div>
      )}
      {whitelist.length > 0 && (
        <div className="mt8">
          <span className="small muted">{'不再拦截（' + whitelist.length + ' 条）'}</span>
          {whitelist.map((entry, i) => {
            const parts = String(entry).split('|');
            return (
              <div key={i} className="settings-row">
                <span>{parts[1] || parts[0]}</span>
                <button
                  type="button"
                  className="btn-sm"
                  onClick={() => act(() => invoke('popup_guard_reblock', { key: entry }))}
                >
                  恢复拦截
                </button>
              </div>
            );
          })}
        </div>
      )}
      <button
        type="button"
        className="btn-sm mt8"
        onClick={() =>
          act(async () => {
            const count = await invoke('popup_guard_refresh_rules');
            window.alert('规则已更新，当前共 ' + count + ' 条');
          })
        }
      >
        更新拦截规则
      </button>
    </Section>
  );
}
