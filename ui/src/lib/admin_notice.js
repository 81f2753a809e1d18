// Asking the manager to enable a service belongs to the app, one call per service: a page left
// while it asks, and opened again, shows it asking instead of offering it again, and takes its
// answer when it comes.
import { useState } from 'react';
import { invoke } from '../bridge/index.js';
import { CALL, useAppCall } from './app_calls.js';
import { errorText } from './error_text.js';

// {sending, error, notify()} of the notice for `serviceKey`; `onNotified` once the manager has
// it; a failure is shown as its text, or `failText` when it has none.
export function useAdminNotice(serviceKey, { onNotified, failText = '' }) {
  const [error, setError] = useState('');
  const call = useAppCall(CALL.notifyAdmin + ':' + serviceKey, (outcome) => {
    if (outcome.ok) onNotified();
    else setError(errorText(outcome.error) || failText);
  });
  function notify() {
    setError('');
    call.start(() => invoke('notify_admin_service', { serviceKey }));
  }
  return { sending: call.running, error, notify };
}
