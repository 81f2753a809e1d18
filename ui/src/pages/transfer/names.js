// Small helpers shared by the transfer page's sections.
export const SEND_DIR_EXAMPLE = 'C:\\Users\\你的用户名\\Documents\\项目资料';
export const SAVE_DIR_EXAMPLE = 'D:\\备份\\互传';

export const blank = (s) => !s || !s.trim();
export const short = (id) => String(id ?? '').slice(0, 8);
export const deviceName = (d) => d.device_name || short(d.device_id);
// Names from the cloud are isolated from the text around them (bidirectional control
// characters in a name stay inside it): <bdi> in markup, FSI…PDI where only text is allowed.
export const isolated = (text) => '\u2068' + text + '\u2069';
export const taskKey = (id) => String(id ?? '').trim();
