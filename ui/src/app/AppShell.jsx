// Root component: start-up calls, the agreement gate, global overlays and routes.
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { HashRouter, parsePath } from 'react-router';
import { INCOMING_TRANSFER, LOCATE_PING } from '../bridge/events.js';
import { checkUpdate, invoke, listen, ready } from '../bridge/index.js';
import { AppCallsContext, CALL, createAppCalls, useLoginChange } from '../lib/app_calls.js';
import { applyBrand } from '../lib/brand.js';
import { dropHandedOffer } from '../lib/offer_handoff.js';
import IncomingTransferDialog from './IncomingTransferDialog.jsx';
import LocateBanner, { LOCATE_BANNER_MS } from './LocateBanner.jsx';
import ProtocolAgreementModal from './ProtocolAgreementModal.jsx';
import { AppRoutes } from './routes.jsx';
import UpdateModal, { UPDATE_CHECK_TIMEOUT_MS } from '../components/UpdateModal.jsx';
import { FocusSpot } from '../components/kit.jsx';

// The route as the hash router sees it ("#/transfer?x" → "/transfer?x").
function currentRoute() {
  return window.location.hash.replace(/^#/, '') || '/';
}

// The path of the route the address shows, read as the hash router reads it ("#/transfer?x" →
// "/transfer"). The page drawn for it may still be on its way.
function shownPath() {
  const { pathname = '/' } = parsePath(currentRoute());
  return pathname.startsWith('/') || pathname.startsWith('.') ? pathname : '/' + pathname;
}

async function syncBrand() {
  try {
    applyBrand(await invoke('get_account_type'));
  } catch {
    applyBrand('home');
  }
  try {
    applyBrand(await invoke('sync_account_type'));
  } catch {
    // keep the stored type
  }
}

// The answer of the settings page's update check, wherever the user is by then: an update is
// offered as at start, and either alert shows on the page at hand.
function updateCheckAnswered(outcome, offer) {
  if (!outcome.ok) {
    console.error('[settings] check update failed:', outcome.error);
    window.alert('检查更新失败，可能是网络问题，请稍后重试');
  } else if (outcome.value) {
    offer(outcome.value);
  } else {
    window.alert('当前已是最新版本');
  }
}

// The app's calls (lib/app_calls.js) live as long as the document, above every page; their
// outcomes go to the page of the route the address shows.
export default function AppShell() {
  const [calls] = useState(() => createAppCalls({ shownRoute: shownPath }));
  return (
    <AppCallsContext.Provider value={calls}>
      <Shell />
    </AppCallsContext.Provider>
  );
}

function Shell() {
  const calls = useContext(AppCallsContext);
  const [pendingUpdate, setPendingUpdate] = useState(null);
  // null while `check_install_protocol` has not answered
  const [accepted, setAccepted] = useState(null);
  const [hardwareId, setHardwareId] = useState('');
  const [locating, setLocating] = useState(false);
  const [offer, setOffer] = useState(null);
  const locateTimer = useRef(null);

  useEffect(() => {
    let alive = true;
    syncBrand();
    checkUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS }).then(
      (update) => {
        if (alive && update) setPendingUpdate(update);
      },
      (e) => console.error('[updater] startup check failed:', e),
    );
    invoke('get_hardware_id').then(
      (id) => {
        if (alive && typeof id === 'string') setHardwareId(id);
      },
      () => {},
    );
    invoke('check_install_protocol').then(
      (ok) => alive && setAccepted(ok === true),
      () => alive && setAccepted(false),
    );
    return () => {
      alive = false;
    };
  }, []);

  useLayoutEffect(
    () => calls.receive(CALL.updateCheck, (outcome) => updateCheckAnswered(outcome, setPendingUpdate)),
    [calls],
  );

  // An offer was made to the login of its moment: under another it can be neither taken nor
  // refused.
  useLoginChange(() => {
    setOffer(null);
    dropHandedOffer();
  });

  const hideLocate = useCallback(() => {
    clearTimeout(locateTimer.current);
    setLocating(false);
  }, []);

  // App-wide listeners; the shell holds earlier events until ready() is called.
  useEffect(() => {
    const unlistenLocate = listen(LOCATE_PING, () => {
      clearTimeout(locateTimer.current);
      setLocating(true);
      locateTimer.current = setTimeout(() => setLocating(false), LOCATE_BANNER_MS);
    });
    const unlistenIncoming = listen(INCOMING_TRANSFER, (e) => {
      // the transfer page shows the offer itself
      if (currentRoute().startsWith('/transfer')) return;
      if (e?.payload) setOffer({ ...e.payload });
    });
    ready();
    return () => {
      unlistenLocate();
      unlistenIncoming();
      clearTimeout(locateTimer.current);
    };
  }, []);

  if (accepted === false) {
    return <ProtocolAgreementModal hardwareId={hardwareId} onAccepted={() => setAccepted(true)} />;
  }

  // Closing an offer that a newer event has already replaced must not hide the newer one.
  const closeOffer = (shown) => setOffer((current) => (current === shown ? null : current));

  return (
    <HashRouter>
      {/* A banner closed (or timed out) while it has the focus hands it to the page's first control. */}
      <FocusSpot>{locating && <LocateBanner onClose={hideLocate} />}</FocusSpot>
      {offer && <IncomingTransferDialog key={offerKey(offer)} offer={offer} onClose={() => closeOffer(offer)} />}
      {pendingUpdate && <UpdateModal update={pendingUpdate} onClose={() => setPendingUpdate(null)} />}
      <AppRoutes />
    </HashRouter>
  );
}

// Each event gets a fresh object, so identity tells offers apart; the key resets
// the dialog's own state (a running rejection) when a newer offer replaces it.
const offerKeys = new WeakMap();
let nextOfferKey = 1;
function offerKey(offer) {
  if (!offerKeys.has(offer)) offerKeys.set(offer, nextOfferKey++);
  return offerKeys.get(offer);
}
