// Pairing by code: shows the code the cloud issued (and a QR code of it), counts down its
// lifetime and polls until the family member approves or rejects it.
import { Component, useCallback, useEffect, useRef, useState } from 'react';
import { QRCodeSVG } from 'qrcode.react';
import { useNavigate } from 'react-router';
import { useLoginChanged } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { useCountdown } from '../lib/countdown.js';
import { countdownText } from '../lib/format.js';
import { startPoll } from '../lib/poll.js';
import { MAKER_WEB_HOST } from '../lib/site.js';
import { invoke } from '../bridge/index.js';
import { Card, FocusSpot, HelpDot, Page } from '../components/kit.jsx';

export const PAIR_POLL_MS = 3000;
export const DEFAULT_EXPIRES_SEC = 600;
const WARN_BELOW_SEC = 60;

// The address the phone app opens; the code goes in as a query value.
export const pairUrl = (code) => `https://${MAKER_WEB_HOST}/pair?code=${encodeURIComponent(code)}`;

// A lifetime of 0 or none (or something that is no whole number) means the default.
function lifetime(value) {
  return Number.isInteger(value) && value !== 0 ? value : DEFAULT_EXPIRES_SEC;
}

// Catches a failure to draw the QR code (a code too long for any QR version), so that the
// numeric code is still shown.
class QrBoundary extends Component {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error) {
    console.warn('[pairing] qrcode render failed, fallback to numeric code:', error);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export default function Pairing() {
  const navigate = useNavigate();
  const loginChanged = useLoginChanged();
  // {phase: 'loading' | 'pending' | 'expired' | 'rejected' | 'error', code, error}
  const [view, setView] = useState({ phase: 'loading' });
  const countdown = useCountdown();
  const { left } = countdown;
  const stopCountdown = countdown.stop;
  const startCountdown = countdown.start;
  const poll = useRef(null);
  // Each session counts; answers of an older one are dropped.
  const generation = useRef(0);

  const stopTimers = useCallback(() => {
    stopCountdown();
    poll.current?.stop();
    poll.current = null;
  }, [stopCountdown]);

  const start = useCallback(async () => {
    stopTimers();
    const gen = ++generation.current;
    setView({ phase: 'loading' });
    let session;
    try {
      session = await invoke('pair_create_session');
    } catch (e) {
      if (gen === generation.current) setView({ phase: 'error', error: errorText(e) });
      return;
    }
    if (gen !== generation.current) return;
    const code = String(session?.pair_code ?? '');
    const pollToken = session?.poll_token;
    setView({ phase: 'pending', code });

    const finish = (next) => {
      stopTimers();
      setView(next);
    };
    startCountdown(lifetime(session?.expires_in_sec), () => finish({ phase: 'expired' }));
    const current = startPoll(async () => {
      let answer;
      try {
        answer = await invoke('pair_poll_status', { pollToken });
      } catch (e) {
        if (current.active) console.error('[pairing] poll failed:', e);
        return;
      }
      if (!current.active) return;
      const status = answer?.status;
      if (status === 'approved') {
        // the core has stored the managed login
        stopTimers();
        loginChanged();
        navigate('/managed');
      } else if (status === 'rejected') {
        finish({ phase: 'rejected' });
      } else if (status === 'expired') {
        finish({ phase: 'expired' });
      }
    }, PAIR_POLL_MS);
    poll.current = current;
  }, [navigate, startCountdown, stopTimers, loginChanged]);

  useEffect(() => {
    start();
    return () => {
      generation.current += 1;
      stopTimers();
    };
  }, [start, stopTimers]);

  return (
    <Page>
      <Card className="center-card">
        <div className="row" style={{ justifyContent: 'center' }}>
          <h1 className="page-title" style={{ fontSize: 20 }}>
            家人托管配对
          </h1>
          <HelpDot ctx="pairing" tip="配对是什么意思、安全吗？问问pimsel" />
        </div>
        <p className="small muted mt8">
          {'让家人打开手机扫码，或在浏览器打开 ' + MAKER_WEB_HOST + '/portal'}
          <br />
          输入下面 6 位配对码批准，这台电脑就开始工作了。
        </p>

        <FocusSpot className="mt16" data-testid="pairing-state">
          {view.phase === 'loading' && <p className="muted">正在获取配对码…</p>}
          {view.phase === 'error' && (
            <>
              <p className="callout callout-danger">{view.error || '获取配对码失败'}</p>
              <button type="button" className="btn-secondary mt12" onClick={start}>
                重试
              </button>
            </>
          )}
          {view.phase === 'pending' && (
            <>
              <div className="pair-code" data-testid="pair-code">
                {view.code}
              </div>
              <QrBoundary key={view.code}>
                <div className="qr-tile mt12" data-testid="pair-qr">
                  <QRCodeSVG value={pairUrl(view.code)} size={168} />
                </div>
              </QrBoundary>
              <p className="small muted mt12">用手机 Vintaro APP 扫一扫，免输码直接绑定</p>
              <p className="small mt8" data-testid="pair-countdown">
                {'等待家人批准中 · 配对码 '}
                <span className={left < WARN_BELOW_SEC ? 'text-warning' : undefined}>{countdownText(left)}</span>
                {' 后过期'}
              </p>
            </>
          )}
          {view.phase === 'expired' && (
            <>
              <p className="text-warning">配对码已过期</p>
              <button type="button" className="btn-primary mt12" onClick={start}>
                点这里重新获取
              </button>
            </>
          )}
          {view.phase === 'rejected' && (
            <>
              <p className="text-danger">主人已拒绝这次配对</p>
              <button type="button" className="btn-primary mt12" onClick={start}>
                重新获取配对码
              </button>
            </>
          )}
        </FocusSpot>

        <p className="mt24">
          <a
            href="#/work"
            onClick={(e) => {
              e.preventDefault();
              navigate('/work');
            }}
          >
            ← 返回重选
          </a>
        </p>
      </Card>
    </Page>
  );
}
