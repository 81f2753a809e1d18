// An offer of a transfer to this device: where to save it, accept, reject or ignore.
import { busyPress, Card, SectionTitle } from '../../components/kit.jsx';
import { formatTransferSize } from '../../lib/format.js';
import { blank, SAVE_DIR_EXAMPLE } from './names.js';
import { FolderField } from './parts.jsx';

export function OfferSection({ offer, saveDir, onSaveDir, busy, onAccept, onReject, onIgnore }) {
  return (
    <Card brand>
      <SectionTitle>📥 有待接收的传输</SectionTitle>
      <p>
        {'来自 '}
        {offer.source_device_name ? <bdi>{offer.source_device_name}</bdi> : '未知设备'}
        {'： 「'}
        <bdi>{offer.root_label}</bdi>
        {'」共 ' + offer.file_count + ' 个文件，' + formatTransferSize(offer.total_bytes) + '。'}
      </p>
      <p className="small muted">确认来源无误后接受；不想收请点拒绝（会清除服务端暂存）。</p>
      <FolderField
        className="stack-sm mt12"
        label="保存到目录"
        example={SAVE_DIR_EXAMPLE}
        value={saveDir}
        onChange={onSaveDir}
      />
      <div className="row mt12">
        <button type="button" className="btn-primary" {...busyPress(busy, onAccept, blank(saveDir))}>
          接受并开始接收
        </button>
        <button type="button" className="btn-secondary" {...busyPress(busy, onReject)}>
          拒绝
        </button>
        <button type="button" className="btn-secondary" onClick={onIgnore}>
          忽略
        </button>
      </div>
    </Card>
  );
}
