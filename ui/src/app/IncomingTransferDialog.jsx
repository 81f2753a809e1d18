// Offer of a transfer announced by the heartbeat ("incoming-transfer").
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { invoke } from '../bridge/index.js';
import { busyPress, Modal, ModalActions } from '../components/kit.jsx';
import { errorText } from '../lib/error_text.js';
import { handOffer } from '../lib/offer_handoff.js';

// The names come from the cloud: each is isolated, so that bidirectional control characters
// in one cannot reorder the rest of the sentence.
function OfferText({ offer }) {
  const count = offer.file_count != null ? '（' + offer.file_count + ' 个文件）' : '';
  return (
    <>
      {offer.source_device_name ? <bdi>{offer.source_device_name}</bdi> : '你的管理员'}
      {'从电脑发给你「'}
      <bdi>{offer.root_label}</bdi>
      {'」' + count + '，点这接收。'}
    </>
  );
}

export default function IncomingTransferDialog({ offer, onClose }) {
  const navigate = useNavigate();
  const [rejecting, setRejecting] = useState(false);

  function receive() {
    handOffer(offer);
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
    <Modal className="incoming-dialog" overlayClassName="incoming-overlay" onCancel={onClose}>
      <h2 className="mb12">📥 有人给你发来文件</h2>
      <p>
        <OfferText offer={offer} />
      </p>
      <p className="small muted">确认来源无误再接收；不想收请点拒绝。</p>
      <ModalActions>
        <button type="button" className="btn-secondary" onClick={onClose}>
          忽略
        </button>
        <button type="button" className="btn-secondary" {...busyPress(rejecting, rejectOffer)}>
          {rejecting ? '拒绝中…' : '拒绝'}
        </button>
        <button type="button" className="btn-primary" onClick={receive}>
          接收
        </button>
      </ModalActions>
    </Modal>
  );
}
