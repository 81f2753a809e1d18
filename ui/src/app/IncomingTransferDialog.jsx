// Offer of a transfer announced by the heartbeat ("incoming-transfer").
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { invoke } from '../bridge/index.js';
import { errorText } from './error_text.js';

// Session-storage key under which an accepted offer is handed to the transfer page.
export const INCOMING_TRANSFER_KEY = 'incoming-transfer';

export function offerText(offer) {
  const who = offer.source_device_name || '你的管理员';
  const count = offer.file_count != null ? '（' + offer.file_count + ' 个文件）' : '';
  return who + '从电脑发给你「' + offer.root_label + '」' + count + '，点这接收。';
}

export default function IncomingTransferDialog({ offer, onClose }) {
  const navigate = useNavigate();
  const [rejecting, setRejecting] = useState(false);

  function receive() {
    try {
      sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(offer));
    } catch {
      // the transfer page then simply shows no pre-filled offer
    }
    onClose();
    navigate('/transfer');
  }

  async function rejectOffer() {
    setRejecting(true);
    try {
      await invoke('linkage_reject', { taskId: offer.task_id });
    } catch (e) {
      setRejecting(false);
      window.alert('拒绝失败：' + errorText(e));
      return;
    }
    onClose();
  }

  return (
    <div className="modal-overlay incoming-overlay">
      <div className="modal-content incoming-dialog" role="dialog" aria-modal="true">
        <h2 className="mb12">📥 有人给你发来文件</h2>
        <p>{offerText(offer)}</p>
        <p className="small muted">确认来源无误再接收；不想收请点拒绝。</p>
        <div className="row mt16" style={{ justifyContent: 'flex-end' }}>
          <button type="button" className="btn-secondary" onClick={onClose}>
            忽略
          </button>
          <button type="button" className="btn-secondary" disabled={rejecting} onClick={rejectOffer}>
            {rejecting ? '拒绝中…' : '拒绝'}
          </button>
          <button type="button" className="btn-primary" onClick={receive}>
            接收
          </button>
        </div>
      </div>
    </div>
  );
}
