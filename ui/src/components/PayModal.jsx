// Pays from the account's balance pool; when the balance is short, tops it up through
// the online checkout page and waits for the money to arrive, then buys once.
import { useEffect, useRef, useState } from 'react';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { money } from '../lib/format.js';
import { startPoll } from '../lib/poll.js';
import { invoke } from '../bridge/index.js';
import { copyText } from '../lib/clipboard.js';
import { busyPress, ConfirmActions, Modal, ModalActions } from './kit.jsx';
import { isNumber } from '../lib/values.js';

export const TOPUP_PRESETS = [30, 50, 100, 200];
export const POLL_MS = 5000;
export const MAX_POLLS = 120;
const RISE_EPSILON = 0.000001;
const DEFAULT_TOPUP = 50;

// The top-up to suggest: the smallest preset covering the shortfall (or the shortfall
// itself when none does); 50 without an amount, without a balance or without a shortfall.
export function suggestTopup(amount, spendable) {
  if (!isNumber(amount) || !isNumber(spendable)) return DEFAULT_TOPUP;
  const shortfall = Math.ceil(amount - spendable);
  if (!(shortfall > 0)) return DEFAULT_TOPUP;
  return TOPUP_PRESETS.find((p) => p >= shortfall) ?? shortfall;
}

export function discountText(overview) {
  const d = overview?.discount;
  if (!isNumber(d) || d <= 0 || d >= 1) return null;
  const rate = (d * 10).toFixed(1).replace(/\.0$/, '');
  return (overview.tier_name ? overview.tier_name + ' · ' : '') + rate + ' 折';
}

// Only a checkout page served over https is opened; the shell hands it to the browser.
export function isCheckoutUrl(url) {
  if (typeof url !== 'string') return false;
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

function openCheckout(url) {
  window.open(url, '_blank', 'noopener,noreferrer');
}

// The keys of a payment's purchase and of the top-up that serves it; `pays` names what is
// bought ("home_guard").
const purchaseKey = (pays) => CALL.purchase + ':' + pays;
const topupKey = (pays) => CALL.topup + ':' + pays;

// The payment of `pays` whose call runs, or whose answer no dialog has shown yet: what its
// dialog showed ({title, amount, note}), else null. The page then shows its dialog again, whether
// or not the user had it open (it may have gone with the page while the call ran), and also
// before the page has loaded what the dialog needs.
export function useUnseenPayment(pays) {
  const purchase = useAppCall(purchaseKey(pays));
  const topup = useAppCall(topupKey(pays));
  for (const call of [purchase, topup]) {
    if (call.running) return call.target ?? {};
    if (call.outcome) return call.outcome.target ?? {};
  }
  return null;
}

// `pays` names what the purchase buys; the purchase and the top-up run as the app's calls under
// it (lib/app_calls.js), so that their answers reach the page even when this dialog has gone.
// While either runs the dialog cannot be dismissed: money moves on the answer.
export default function PayModal({ title, amount = null, purchase = null, pays, note, onSuccess, onClose }) {
  const [overview, setOverview] = useState(null);
  const [message, setMessage] = useState('');
  const [failure, setFailure] = useState('');
  const [chosen, setChosen] = useState(null);
  const [custom, setCustom] = useState('');
  const [payUrl, setPayUrl] = useState('');
  const [exhausted, setExhausted] = useState(false);
  const [checkError, setCheckError] = useState('');

  const alive = useRef(true);
  const startBalance = useRef(null);
  const polls = useRef(0);
  const poll = useRef(null);
  // One balance check at a time, and one purchase per detected top-up: a timed check
  // and the manual refresh must never both see the rise and both buy.
  const checking = useRef(false);
  const settled = useRef(false);

  const purchaseCall = useAppCall(purchaseKey(pays), purchased);
  const topupCall = useAppCall(topupKey(pays), ordered);
  const paying = purchaseCall.running;
  const creating = topupCall.running;
  const busy = paying || creating;
  const [step, setStep] = useState(() => (purchase && !creating ? 'confirm' : 'topup'));

  const stopPolling = () => {
    poll.current?.stop();
    poll.current = null;
  };

  useEffect(() => {
    alive.current = true;
    invoke('get_billing_overview').then(
      (ov) => {
        if (!alive.current) return;
        setOverview(ov);
        // A top-up that answered while the dialog was gone has brought its own starting balance.
        if (isNumber(ov?.spendable) && startBalance.current === null) startBalance.current = ov.spendable;
      },
      (e) => console.error('[pay] overview load failed:', e),
    );
    return () => {
      alive.current = false;
      stopPolling();
    };
  }, []);

  // What the dialog shows goes with its calls (see useUnseenPayment).
  const shows = { title, amount, note };

  // Resolves once the purchase has answered; a purchase already running is not sent again.
  const runPurchase = () => purchaseCall.start(purchase, shows);

  function purchased(answer) {
    if (!answer.ok) {
      setFailure(errorText(answer.error));
      setStep('error');
      return;
    }
    const outcome = answer.value;
    if (outcome?.ok === true) {
      setStep('done');
      onSuccess?.(outcome.data);
    } else if (outcome?.insufficient_balance === true) {
      setMessage(outcome.detail || '余额不足，请先充值');
      setStep('topup');
    } else {
      setFailure(outcome?.detail || '支付失败');
      setStep('error');
    }
  }

  // Reads the balance once; a rise over the starting balance ends the wait.
  // Returns false when a check was already running.
  async function checkBalance() {
    if (checking.current || settled.current) return false;
    checking.current = true;
    try {
      const ov = await invoke('get_billing_overview');
      if (!alive.current || settled.current) return true;
      setOverview(ov);
      const balance = ov?.spendable;
      if (!isNumber(balance)) return true;
      if (startBalance.current === null) {
        startBalance.current = balance;
      } else if (balance > startBalance.current + RISE_EPSILON) {
        settled.current = true;
        stopPolling();
        if (purchase) {
          await runPurchase();
        } else {
          setStep('done');
          onSuccess?.({ topped_up: true });
        }
      }
      return true;
    } finally {
      checking.current = false;
    }
  }

  function startPolling() {
    stopPolling();
    const current = startPoll(async () => {
      // the manual refresh may be checking already
      if (checking.current) return;
      polls.current += 1;
      try {
        await checkBalance();
      } catch (e) {
        console.warn('[pay] balance check failed:', e);
      }
      if (polls.current >= MAX_POLLS && !settled.current && current.active) {
        stopPolling();
        if (alive.current) setExhausted(true);
      }
    }, POLL_MS);
    poll.current = current;
  }

  async function refreshNow() {
    polls.current = 0;
    setExhausted(false);
    setCheckError('');
    try {
      await checkBalance();
    } catch (e) {
      if (alive.current) setCheckError(errorText(e));
    }
  }

  const spendable = isNumber(overview?.spendable) ? overview.spendable : null;
  const suggestion = suggestTopup(amount, spendable);
  const highlighted = custom !== '' ? null : (chosen ?? suggestion);

  // The order's checkout opens as soon as the order exists, whether or not the dialog is still
  // there: an order is never left without its checkout.
  function topUp() {
    const value = custom !== '' ? Number(custom) : (chosen ?? suggestion);
    if (!isNumber(value) || value <= 0) {
      setMessage('请输入有效充值金额');
      return;
    }
    const known = startBalance.current;
    topupCall.start(async () => {
      let start = known;
      let ov = null;
      if (start === null) {
        try {
          ov = await invoke('get_billing_overview');
          if (isNumber(ov?.spendable)) start = ov.spendable;
        } catch (e) {
          console.error('[pay] overview load failed:', e);
        }
      }
      const order = await invoke('create_topup', { amount: value });
      if (isCheckoutUrl(order?.pay_url)) openCheckout(order.pay_url);
      return { order, start, overview: ov };
    }, shows);
  }

  function ordered(answer) {
    if (!answer.ok) {
      setFailure(errorText(answer.error));
      setStep('error');
      return;
    }
    const { order, start, overview: ov } = answer.value;
    if (startBalance.current === null) startBalance.current = start;
    if (ov) setOverview(ov);
    if (!isCheckoutUrl(order?.pay_url)) {
      setFailure(order?.error ? '支付宝下单失败：' + order.error : '支付宝下单失败，请稍后重试');
      setStep('error');
      return;
    }
    setPayUrl(order.pay_url);
    polls.current = 0;
    settled.current = false;
    setExhausted(false);
    setCheckError('');
    setStep('waiting');
    startPolling();
  }

  async function copyLink() {
    if (await copyText(payUrl)) window.alert('支付链接已复制');
  }

  const discount = discountText(overview);

  return (
    <Modal className="pay-dialog" onCancel={busy ? undefined : onClose} cancelOnOverlay>
      <h2 className="mb12">{title}</h2>

      {step === 'confirm' && (
        <>
          <div className="kv">
            <span className="kv-k">应付金额</span>
            <span className="kv-v">{isNumber(amount) ? money(amount) : '以服务端计价为准'}</span>
          </div>
          <div className="kv">
            <span className="kv-k">额度池可用余额</span>
            <span className="kv-v">{spendable !== null ? money(spendable) : '查询中…'}</span>
          </div>
          {discount && (
            <div className="kv">
              <span className="kv-k">会员折扣</span>
              <span className="kv-v">{discount}</span>
            </div>
          )}
          {note && <p className="small muted mt12">{note}</p>}
          <p className="small dim mt8">从额度池扣减，即时生效；余额不足会先引导充值（支付宝）</p>
          <ConfirmActions
            cancelLabel="取消"
            onCancel={onClose}
            confirmLabel={paying ? '支付中…' : '确认支付'}
            busy={busy}
            onConfirm={runPurchase}
          />
        </>
      )}

      {step === 'topup' && (
        <>
          {message && <div className="callout callout-warning mb12">{message}</div>}
          <p className="small muted">
            {'选择充值金额（支付宝）' + (spendable !== null ? ' · 当前可用 ' + money(spendable) : '')}
          </p>
          <div className="row wrap mt8">
            {TOPUP_PRESETS.map((p) => (
              <button
                key={p}
                type="button"
                className={p === highlighted ? 'chip chip-on' : 'chip'}
                onClick={() => {
                  setChosen(p);
                  setCustom('');
                }}
              >
                {'¥' + p}
              </button>
            ))}
          </div>
          <input
            className="input mt12"
            type="number"
            min={1}
            placeholder="自定义金额（元）"
            value={custom}
            onChange={(e) => setCustom(e.target.value)}
          />
          <ConfirmActions
            cancelLabel="取消"
            onCancel={onClose}
            confirmLabel={creating ? '创建订单…' : '去充值'}
            busy={busy}
            onConfirm={topUp}
          />
        </>
      )}

      {step === 'waiting' && (
        <>
          <p className="bold">{exhausted ? '暂未检测到到账' : '等待支付到账…'}</p>
          <p className="small muted mt8">支付宝收银台已在浏览器打开，支付完成后这里会自动确认（通常几秒内）</p>
          {checkError && <p className="small text-danger mt8">{checkError}</p>}
          <div className="row wrap mt16">
            <button type="button" className="btn-sm" onClick={() => openCheckout(payUrl)}>
              重新打开收银台
            </button>
            <button type="button" className="btn-sm" onClick={copyLink}>
              复制链接
            </button>
            <button type="button" className="btn-sm-primary" {...busyPress(paying, refreshNow)}>
              我已支付 · 刷新
            </button>
            <button type="button" className="btn-sm" {...busyPress(paying, onClose)}>
              取消
            </button>
          </div>
        </>
      )}

      {step === 'done' && (
        <>
          <p className="text-success bold">✓ 支付成功</p>
          <ModalActions>
            <button type="button" className="btn-primary" onClick={onClose}>
              关闭
            </button>
          </ModalActions>
        </>
      )}

      {step === 'error' && (
        <>
          <p className="text-danger">{failure || '操作失败'}</p>
          <ModalActions>
            <button type="button" className="btn-secondary" onClick={() => setStep(purchase ? 'confirm' : 'topup')}>
              返回重试
            </button>
            <button type="button" className="btn-secondary" onClick={onClose}>
              关闭
            </button>
          </ModalActions>
        </>
      )}
    </Modal>
  );
}
