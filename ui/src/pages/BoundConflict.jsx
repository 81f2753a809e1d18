// This computer is bound to another account: the owner can go back, or prove by SMS that
// the computer is theirs and force the unbind.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { CALL, useAppCall, useLoginChanged } from '../lib/app_calls.js';
import { applyBrand } from '../lib/brand.js';
import { errorText } from '../lib/error_text.js';
import { MAKER_WEB_HOST } from '../lib/site.js';
import { invoke } from '../bridge/index.js';
import { busyPress, Card, Page } from '../components/kit.jsx';
import { useCountdown } from '../lib/countdown.js';

export const SEND_COOLDOWN_SEC = 60;

export const validPhone = (text) => /^1\d{10}$/.test(text.trim());
export const validSmsCode = (text) => /^\d{4,6}$/.test(text.trim());

// The captcha is shown only as a picture: the SVG text never becomes part of the page.
export const captchaSrc = (svg) => 'data:image/svg+xml;utf8,' + encodeURIComponent(svg);

const digitsOnly = (text, max) => text.replace(/\D/g, '').slice(0, max);

// The send button's cooldown belongs to the page, so closing and reopening the form does not
// reset it; leaving the page stops it.
function useCooldown() {
  const { left, start } = useCountdown();
  return [left, () => start(SEND_COOLDOWN_SEC)];
}

export default function BoundConflict() {
  const navigate = useNavigate();
  const loginChanged = useLoginChanged();
  const [cooldown, startCooldown] = useCooldown();
  // The send and the appeal belong to the app, and their outcomes to the page, whichever of its
  // parts is shown: an answer that comes after "返回" has closed the form opens it again to show
  // it, and an appeal that succeeds goes on to the start route from here too.
  const sms = useAppCall(CALL.smsSend, (outcome) => smsAnswered(outcome));
  const appeal = useAppCall(CALL.appeal, (outcome) => appealAnswered(outcome));
  // A send or an appeal that runs is shown in the owner form, as the page would have shown it.
  const [owner, setOwner] = useState(() => sms.running || appeal.running);
  const [notice, setNotice] = useState(null); // {ok, text}

  function smsAnswered(outcome) {
    setOwner(true);
    if (!outcome.ok) {
      setNotice({ ok: false, text: errorText(outcome.error) });
      return;
    }
    setNotice({ ok: true, text: '验证码已发送，请注意查收短信' });
    startCooldown();
  }

  function appealAnswered(outcome) {
    if (outcome.ok) {
      navigate('/');
      return;
    }
    setOwner(true);
    setNotice({ ok: false, text: errorText(outcome.error) });
  }

  // Held while an appeal runs: the logout would wait for it on the command thread and then
  // remove the binding it has just made.
  async function backToLogin() {
    try {
      await invoke('logout');
    } catch {
      // leaving is what matters
    }
    loginChanged();
    navigate('/login');
  }

  function closeForm() {
    setOwner(false);
    setNotice(null);
  }

  return (
    <Page>
      <Card className="center-card">
        {owner ? (
          <OwnerForm
            cooldown={cooldown}
            sms={sms}
            appeal={appeal}
            notice={notice}
            onNotice={setNotice}
            onBack={closeForm}
          />
        ) : (
          <>
            <div style={{ fontSize: 40 }}>⚠️</div>
            <h1 className="page-title" style={{ fontSize: 20 }}>
              无法登录到这台设备
            </h1>
            <p className="small muted mt8" style={{ textAlign: 'left' }}>
              {'这台设备已绑定到另一个 Vintaro 账号。 可先由原账号在手机 APP 或网页后台（' +
                MAKER_WEB_HOST +
                '/portal' +
                '）解绑； 如果你是这台设备的机主，也可以短信验证身份后强制解绑（原账号会立刻收到告警）。'}
            </p>
            <div className="stack mt16">
              <button type="button" className="btn-secondary" {...busyPress(appeal.running, backToLogin)}>
                返回登录
              </button>
              <button type="button" className="btn-primary" onClick={() => setOwner(true)}>
                我是机主，申请强制解绑
              </button>
            </div>
          </>
        )}
      </Card>
    </Page>
  );
}

// The form's own state is what the owner types and the picture; the calls, their notice and
// the cooldown belong to the page.
function OwnerForm({ cooldown, sms, appeal, notice, onNotice, onBack }) {
  const [phone, setPhone] = useState('');
  const [captchaCode, setCaptchaCode] = useState('');
  const [captcha, setCaptcha] = useState(null);
  const [code, setCode] = useState('');
  const captchaRequest = useRef(0);
  const sending = sms.running;
  const submitting = appeal.running;

  function loadCaptcha() {
    const n = ++captchaRequest.current;
    setCaptcha(null);
    invoke('fetch_captcha').then(
      (c) => {
        if (n === captchaRequest.current && typeof c?.svg === 'string' && c.svg) setCaptcha(c);
      },
      () => {},
    );
  }

  useEffect(() => {
    loadCaptcha();
    return () => {
      captchaRequest.current += 1;
    };
  }, []);

  function send() {
    if (!captchaCode.trim()) {
      onNotice({ ok: false, text: '请先填写右边图片里的字符' });
      return;
    }
    onNotice(null);
    sms.start(() =>
      invoke('sms_send_code', {
        phone: phone.trim(),
        captchaId: captcha?.captcha_id ?? '',
        captchaCode: captchaCode.trim(),
      }),
    );
  }

  function submit() {
    onNotice(null);
    // The brand follows the new binding even when the page is gone by the time it answers.
    appeal.start(async () => {
      const summary = await invoke('appeal_and_rebind', { phone: phone.trim(), code: code.trim() });
      applyBrand(summary?.account_type);
      return summary;
    });
  }

  // A control whose call runs stays where it is, inactive, and keeps the focus.
  const busy = sending || submitting;
  const canSend = validPhone(phone) && cooldown <= 0;
  const canSubmit = validPhone(phone) && validSmsCode(code);
  const sendLabel = cooldown > 0 ? cooldown + 's' : sending ? '发送中...' : '获取验证码';

  return (
    <div className="stack" style={{ textAlign: 'left' }}>
      <h2 className="bold" style={{ fontSize: 16 }}>
        机主身份验证（短信）
      </h2>
      <input
        className="input"
        type="tel"
        maxLength={11}
        placeholder="机主手机号"
        value={phone}
        onChange={(e) => setPhone(digitsOnly(e.target.value, 11))}
      />
      <div className="row">
        <input
          className="input"
          maxLength={8}
          placeholder="右图字符"
          value={captchaCode}
          onChange={(e) => setCaptchaCode(e.target.value.trim().slice(0, 8))}
        />
        <button
          type="button"
          className="captcha-btn"
          title="看不清？点击换一张"
          onClick={() => {
            setCaptchaCode('');
            loadCaptcha();
          }}
        >
          {captcha ? <img src={captchaSrc(captcha.svg)} alt="图形验证码" /> : '加载中…'}
        </button>
      </div>
      <div className="row">
        <input
          className="input"
          inputMode="numeric"
          maxLength={6}
          placeholder="短信验证码"
          value={code}
          onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
        />
        <button type="button" className="btn-secondary" style={{ flex: 'none' }} {...busyPress(busy, send, !canSend)}>
          {sendLabel}
        </button>
      </div>
      {notice && <p className={notice.ok ? 'small text-success' : 'small text-danger'}>{notice.text}</p>}
      <button type="button" className="btn-primary" {...busyPress(busy, submit, !canSubmit)}>
        {submitting ? '验证解绑中...' : '验证身份并强制解绑'}
      </button>
      <button type="button" className="btn-secondary" onClick={onBack}>
        返回
      </button>
      <p className="small dim" style={{ textAlign: 'center' }}>
        解绑会通知原账号；恶意申诉会被记录并可能被封禁
      </p>
    </div>
  );
}
