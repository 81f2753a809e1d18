// The names of the events the native core pushes to the page; listen with these, never with a
// literal. The core's list is src/base/events.h, and a test checks that the two agree.

// Heartbeat.
export const LOCATE_PING = 'locate-ping';
export const INCOMING_TRANSFER = 'incoming-transfer';
export const PENDING_SEND = 'pending-send';
// Device linkage.
export const TRANSFER_PROGRESS = 'transfer-progress';
// Guardian.
export const GUARDIAN_MAINTENANCE_DONE = 'guardian-maintenance-done';
export const M4_SEVERE_HIT = 'm4-severe-hit';
// Reinstall.
export const REINSTALL_PROGRESS = 'reinstall-progress';
