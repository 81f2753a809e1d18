// The maker: its name as the agreement names it, and its public web site (pricing page,
// manager portal), host only, no scheme.
export const MAKER_NAME = 'Kestrune';
export const MAKER_WEB_HOST = 'www.kestrune.cn';
