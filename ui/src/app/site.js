// The maker's public web site (pricing page, manager portal). Host only, no scheme.
export const MAKER_WEB_HOST = 'www.kestrune.cn';
