// Small helpers shared by the transfer page's sections.
import { shortId } from '../../lib/format.js';

export const SEND_DIR_EXAMPLE = 'C:\\Users\\你的用户名\\Documents\\项目资料';
export const SAVE_DIR_EXAMPLE = 'D:\\备份\\互传';

export const blank = (s) => !s || !s.trim();
// A device without a name goes by the start of its id.
export const deviceName = (d) => d.device_name || shortId(d.device_id, { ellipsis: '', missing: '' });
// Names from the cloud are isolated from the text around them (bidirectional control
// characters in a name stay inside it): <bdi> in markup, FSI…PDI where only text is allowed.
export const isolated = (text) => '\u2068' + text + '\u2069';
export const taskKey = (id) => String(id ?? '').trim();
