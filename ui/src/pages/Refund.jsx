// Refund request: the three conditions checked live, with development controls that
// simulate the purchase time and the use of the reinstall service.
import { useEffect, useState } from 'react';
import { CALL, useAppCall } from '../lib/app_calls.js';
import { errorText } from '../lib/error_text.js';
import { invoke } from '../bridge/index.js';
import { busyPress, Card, Page } from '../components/kit.jsx';

export const PAYMENT_ID = 'demo_payment_id';
export const REFUND_REASON = 'within_7_days';
const DAY_MS = 86400000;
const DEFAULT_DAYS = 3;
const MAX_DAYS = 14;
const LIFETIME_LIMIT = '终身仅可退款 1 次';

export const daysSince = (purchaseAt, now = Date.now()) => Math.floor((now - purchaseAt) / DAY_MS);

// The three rows of the live check: [label, passed, detail].
export function conditionRows(days, reinstallUsed, answer) {
  const lifetimeHit = answer?.eligible === false && String(answer.reason ?? '').includes(LIFETIME_LIMIT);
  return [
    ['7 天内', days < 7, '已订阅 ' + days + ' 天 (≤ 7 天可退)'],
    ['未使用一键重装', !reinstallUsed, reinstallUsed ? '已使用一键重装' : '未使用一键重装'],
    ['同一电脑终身限 1 次', !lifetimeHit, '终身限 1 次, 不可重复'],
  ];
}

export default function Refund() {
  const [hardwareId, setHardwareId] = useState('');
  const [purchaseAt, setPurchaseAt] = useState(() => Date.now() - DEFAULT_DAYS * DAY_MS);
  const [reinstallUsed, setReinstallUsed] = useState(false);
  const [answer, setAnswer] = useState(null);
  const [refundId, setRefundId] = useState(null);
  const [error, setError] = useState('');
  const refund = useAppCall(CALL.refund, (outcome) => {
    if (outcome.ok) setRefundId(outcome.value);
    else setError(errorText(outcome.error));
  });

  useEffect(() => {
    let alive = true;
    invoke('get_hardware_id').then(
      (id) => alive && setHardwareId(typeof id === 'string' ? id : ''),
      (e) => console.error('[refund] get_hardware_id failed:', e),
    );
    return () => {
      alive = false;
    };
  }, []);

  // Until the answer for the current purchase time and flag is in, nothing is eligible;
  // an answer for values that have since changed is dropped.
  useEffect(() => {
    if (!hardwareId) return undefined;
    let current = true;
    setAnswer(null);
    invoke('check_refund_eligibility', { purchaseAt: Math.floor(purchaseAt / 1000), reinstallUsed }).then(
      (a) => current && setAnswer(a),
      (e) => {
        console.error('[refund] check eligibility failed:', e);
        if (current) setAnswer({ eligible: false, reason: errorText(e) });
      },
    );
    return () => {
      current = false;
    };
  }, [hardwareId, purchaseAt, reinstallUsed]);

  const days = daysSince(purchaseAt);
  const eligible = answer?.eligible === true;

  function request() {
    setError('');
    refund.start(() => invoke('request_refund', { hardwareId, paymentId: PAYMENT_ID, reason: REFUND_REASON }));
  }

  return (
    <Page>
      <h1 className="gradient-text refund-title">申请退款</h1>
      <p className="small muted mt8">退款额度和到账时间以客户端展示为准 (按 6-09 协议纪律: 协议不写价格)</p>

      <Card className="mt16">
        <p className="bold mb12">三条件实时校验</p>
        {conditionRows(days, reinstallUsed, answer).map(([label, passed, detail]) => (
          <div key={label} className="refund-row" data-passed={passed}>
            <span className={passed ? 'refund-mark refund-mark-ok' : 'refund-mark refund-mark-bad'}>
              {passed ? '✓' : '✗'}
            </span>
            <span className="bold">{label}</span>
            <span className="small muted">{detail}</span>
          </div>
        ))}
      </Card>

      <Card className="card-dashed mt16">
        <p className="mb8">🧪 开发模拟: 调整购买时间 (默认 3 天前)</p>
        <input
          type="range"
          className="refund-slider"
          min={0}
          max={MAX_DAYS}
          step={1}
          value={days}
          aria-label="购买时间（天前）"
          onChange={(e) => setPurchaseAt(Date.now() - Number(e.target.value) * DAY_MS)}
        />
        <p className="small muted">
          {'已订阅: ' + days + ' 天 '}
          {days >= 7 && <span className="text-danger">(超 7 天不可退)</span>}
        </p>
        <label className="row small mt8">
          <input type="checkbox" checked={reinstallUsed} onChange={(e) => setReinstallUsed(e.target.checked)} />
          模拟: 已使用一键重装
        </label>
      </Card>

      {answer && (
        <Card className="mt16">
          {eligible ? (
            <>
              <p className="text-success bold">✓ 符合退款条件</p>
              {answer.remaining_days != null && (
                <p className="small muted">{'剩余退款窗口: ' + answer.remaining_days + ' 天'}</p>
              )}
            </>
          ) : (
            <p className="text-danger">{'✗ ' + (answer.reason || '不符合退款条件')}</p>
          )}
        </Card>
      )}

      <button type="button" className="btn-primary btn-block mt16" {...busyPress(refund.running, request, !eligible)}>
        {refund.running ? '正在处理...' : '申请退款 (1-3 个工作日到账)'}
      </button>

      {refundId !== null && (
        <Card className="mt16">
          <p className="text-success bold">✓ 退款已申请</p>
          <p className="small muted">{'退款单号: ' + refundId + ' · 1-3 个工作日到账'}</p>
        </Card>
      )}
      {error && <p className="text-danger mt12">{'错误: ' + error}</p>}
    </Page>
  );
}
