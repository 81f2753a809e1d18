// The install-agreement gate: shown alone until the user accepts the agreement.
import { useEffect, useId, useState } from 'react';
import { closeWindow, exitApp, invoke } from '../bridge/index.js';
import { ConfirmActions, Modal } from '../components/kit.jsx';
import { errorText } from '../lib/error_text.js';
import { MAKER_NAME, MAKER_WEB_HOST } from '../lib/site.js';

export const PROTOCOL_VERSION = 'v1.7';
export const MIN_READ_SECONDS = 10;
// Distance to the end of the text, in px, below which it counts as read through.
export const SCROLL_END_SLACK_PX = 20;

// Whole seconds since `since` (a Date.now() value).
const secondsSince = (since) => Math.floor((Date.now() - since) / 1000);

export default function ProtocolAgreementModal({ hardwareId, onAccepted }) {
  // The reading time is the time since the dialog opened, worked out when it is shown or
  // reported: the dialog itself renders again only when the minimum is reached or on scrolling.
  const [openedAt] = useState(Date.now);
  const [minimumMet, setMinimumMet] = useState(false);
  const [scrolledToBottom, setScrolledToBottom] = useState(false);
  const [saving, setSaving] = useState(false);
  const titleId = useId();

  useEffect(() => {
    const timer = setTimeout(() => setMinimumMet(true), MIN_READ_SECONDS * 1000);
    return () => clearTimeout(timer);
  }, []);

  const requirementMet = minimumMet || scrolledToBottom;

  function onScroll(e) {
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < SCROLL_END_SLACK_PX) setScrolledToBottom(true);
  }

  async function accept() {
    const args = { hardwareId, durationSec: secondsSince(openedAt), scrolledToBottom };
    setSaving(true);
    try {
      await invoke('save_protocol_acceptance', args);
    } catch (e) {
      setSaving(false);
      window.alert('保存协议状态失败：' + errorText(e));
      return;
    }
    try {
      await invoke('report_protocol_acceptance', args);
    } catch (e) {
      console.warn('[protocol] 服务端上报失败（不影响本地安装）：', e);
    }
    onAccepted();
  }

  async function rejectAgreement() {
    if (!window.confirm('不同意协议将退出安装，确定吗？')) return;
    try {
      await exitApp(0);
    } catch {
      closeWindow();
    }
  }

  return (
    // No Escape: refusing the agreement quits the program and asks first.
    <Modal className="protocol-dialog" overlayClassName="protocol-overlay">
      <h2 className="gradient-text" id={titleId}>
        Vintaro 用户服务协议
      </h2>
      <p className="small muted mb8">
        <ReadingTime since={openedAt} />
        {scrolledToBottom && <span className="text-success">{'  ✓ 已阅读到底'}</span>}
      </p>
      {/* The text takes the focus when the gate opens, so that the first PageDown, Space, End or
          Down scrolls it (the dialog box around it has nothing to scroll); its scroll events
          decide the read-through mark as a wheel's do. */}
      <div
        className="protocol-text"
        data-testid="protocol-text"
        role="region"
        aria-labelledby={titleId}
        tabIndex={0}
        data-autofocus
        onScroll={onScroll}
      >
        <AgreementText />
      </div>
      <p className={requirementMet ? 'small mt8 text-success' : 'small mt8 dim'}>
        {requirementMet ? '✓ 您已满足阅读要求' : '请阅读至少 ' + MIN_READ_SECONDS + ' 秒 或 滚动到底'}
      </p>
      <ConfirmActions
        className="mt12"
        cancelLabel="不同意，退出安装"
        onCancel={rejectAgreement}
        confirmLabel="我已阅读并同意"
        disabled={!requirementMet}
        busy={saving}
        onConfirm={accept}
      />
    </Modal>
  );
}

// The version and the reading time, the one text that changes every second. It is updated on
// the second while the page is visible; a hidden window (closed to the tray) updates nothing
// and shows the right time again when it comes back.
function ReadingTime({ since }) {
  const [seconds, setSeconds] = useState(() => secondsSince(since));
  useEffect(() => {
    let timer;
    const tick = () => {
      clearTimeout(timer);
      timer = undefined;
      if (document.visibilityState === 'hidden') return;
      const ms = Date.now() - since;
      setSeconds(Math.floor(ms / 1000));
      timer = setTimeout(tick, 1000 - (ms % 1000));
    };
    tick();
    document.addEventListener('visibilitychange', tick);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', tick);
    };
  }, [since]);
  return '版本 ' + PROTOCOL_VERSION + ' · 阅读时长 ' + seconds + ' 秒';
}

function AgreementText() {
  const pricing = `https://${MAKER_WEB_HOST}/pricing`;
  return (
    <>
      <p>
        {'欢迎使用 Vintaro。本协议是您与 Vintaro 软件服务的提供方 ' +
          MAKER_NAME +
          '（以下简称“我们”）之间就使用本软件及相关服务所订立的协议。' +
          '请您在安装和使用前仔细阅读以下条款。'}
      </p>
      <h3>第 1 条 服务内容</h3>
      <p>
        {'Vintaro 为您的电脑提供自动化的维护服务，包括健康体检、常见问题的自动诊断与治疗，以及一键重装系统。' +
          '各项服务的内容、价格、试用与档位以客户端内的展示和我们的价格页（'}
        <a href={pricing} target="_blank" rel="noopener noreferrer">
          {`${MAKER_WEB_HOST}/pricing`}
        </a>
        {'）为准。'}
      </p>
      <h3>第 2 条 订阅档位与价格</h3>
      <p>订阅档位及价格以客户端内和价格页上的公示为准。价格或档位如有调整，我们会提前在客户端内公告。</p>
      <h3>第 3 条 设备绑定</h3>
      <p>
        订阅与电脑硬件（主板与 CPU 序列号）绑定，而不与账号绑定。更换主板与 CPU 后的电脑视为一台新设备，需要重新订阅。
      </p>
      <h3>第 4 条 退款政策</h3>
      <p>退款按我们公示的退款规则办理。每台电脑在其整个使用期内仅可退款一次。</p>
      <h3>第 5 条 邀请奖励</h3>
      <p>邀请奖励按公示的活动规则发放，仅可用于抵扣服务费用，不兑换现金。</p>
      <h3>第 6 条 您的确认</h3>
      <p>
        {'您点击“我已阅读并同意”，即表示您已阅读并接受以上全部条款，' +
          '并同意我们采集本机的硬件指纹（主板与 CPU 信息），用于识别设备和提供服务。'}
      </p>
    </>
  );
}
