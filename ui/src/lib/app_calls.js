// Calls whose effect outlives the page that starts them (money, a refund, a rebind, a transfer
// task, a download, an SMS) belong to the app, not to the page: a page that is left while its
// call runs would otherwise drop the answer, and offer the action again when it opens, so that a
// second order or SMS goes out. The app keeps one store of them for the document's life
// (AppShell makes it); each call has a key (the action, and its target where there can be
// several), runs at most once at a time, and keeps its outcome until a page that is shown takes
// it. A call made with this computer's login belongs to that login: when the login changes, what
// it left is dropped. UI thread.
import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState } from 'react';
import { useInRouterContext, useLocation } from 'react-router';
import { invoke } from '../bridge/index.js';

// What a key holds while nothing runs and no outcome waits.
const IDLE = Object.freeze({ running: false, target: null, progress: null, outcome: null });

// The keys of the calls the app owns, one place for all of them. A purchase adds what it buys
// ("purchase:home_guard"), a payment dialog's top-up the purchase it serves, and a notice to the
// manager the service it asks for.
export const CALL = {
  refund: 'refund',
  rebind: 'device-rebind',
  unbind: 'device-unbind',
  transferCreate: 'transfer-create',
  transferAction: 'transfer-action',
  updateCheck: 'update-check',
  updateDownload: 'update-download',
  smsSend: 'sms-send',
  appeal: 'unbind-appeal',
  purchase: 'purchase',
  topup: 'topup',
  notifyAdmin: 'notify-admin',
  diskClean: 'disk-clean',
  reinstall: 'reinstall',
  software: 'software',
};

// The calls made with this computer's login (its tokens, its binding): their outcomes, and what
// they offer (a created transfer task, a payment to finish), mean nothing to another login.
const OF_THE_LOGIN = new Set([
  CALL.refund,
  CALL.rebind,
  CALL.unbind,
  CALL.transferCreate,
  CALL.transferAction,
  CALL.purchase,
  CALL.topup,
  CALL.notifyAdmin,
]);
// The calls whose success starts another login (logged out, or bound anew): their own outcome
// belongs to the login they started.
const START_A_LOGIN = new Set([CALL.unbind, CALL.appeal]);
const actionOf = (key) => key.split(':')[0];

// Which login a `get_login_state` answer names: null when logged out.
function loginOf(state) {
  if (state?.logged_in !== true) return null;
  return JSON.stringify([state.account_id ?? null, state.device_id ?? null]);
}

// The store. An entry: `running`; `target`, what the running call works on (given to start);
// `progress`, what the call has reported so far; `outcome`, once it has ended and until it is
// taken: {ok: true, value, target} or {ok: false, error, target}; `login`, the login it was
// started with.
//
// `shownRoute`, when given, tells the route the address shows now. A page goes on being drawn
// for a moment after the address has moved on (the router renders the next page in a
// transition, the page it replaces stays until that is done), and an outcome handed to it then
// would go with it: an outcome is therefore only handed to a receiver drawn for the route shown
// now (or to one that belongs to no route), and waits for the next one otherwise.
export function createAppCalls({ shownRoute = null } = {}) {
  const entries = new Map();
  // Per key, the receivers that take its outcomes, the newest last: {take, route}.
  const receivers = new Map();
  const listeners = new Set();
  // Told when the login changes, so that what a page holds of the old one (an offer made to it)
  // goes too.
  const loginWatchers = new Set();
  // The login the app knows: undefined until the core has named it; and how many times it has
  // changed, which tells the calls of an earlier login apart.
  let login;
  let generation = 0;

  const get = (key) => entries.get(key) ?? IDLE;

  const changed = () => {
    for (const listener of [...listeners]) listener();
  };

  function set(key, entry) {
    if (entry === IDLE) entries.delete(key);
    else entries.set(key, entry);
    changed();
  }

  const shown = (receiver) => receiver.route === null || !shownRoute || receiver.route === shownRoute();

  // Hands a waiting outcome to the newest receiver of its key that is shown, if there is one.
  function deliver(key) {
    const { running, outcome } = get(key);
    const receiver = receivers.get(key)?.findLast(shown);
    if (running || !outcome || !receiver) return;
    set(key, IDLE);
    receiver.take(outcome);
  }

  // Another login: what the calls of the one before left is dropped. A call of it that still
  // runs goes on (its request is out) and is shown running; its outcome is dropped when it comes.
  function newLogin() {
    generation += 1;
    login = undefined;
    for (const [key, entry] of [...entries]) {
      if (OF_THE_LOGIN.has(actionOf(key)) && !entry.running) entries.delete(key);
    }
    changed();
    for (const watcher of [...loginWatchers]) watcher();
  }

  return {
    get,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    // Runs `work(report)` under `key` and resolves with its outcome (never rejects). While a call
    // of that key runs, the same promise is given again and `work` is not called: a double click,
    // a second Enter or a page opened meanwhile never sends a second request. `report(update)`
    // sets the call's progress (`update` may be a function of the previous progress).
    start(key, work, target = null) {
      const current = get(key);
      if (current.running) return current.promise;
      const token = {};
      const report = (update) => {
        const now = get(key);
        if (now.token !== token) return;
        set(key, { ...now, progress: typeof update === 'function' ? update(now.progress) : update });
      };
      let settle;
      const promise = new Promise((resolve) => {
        settle = resolve;
      });
      set(key, { ...IDLE, running: true, target, token, promise, login: generation });
      let result;
      try {
        result = work(report);
      } catch (e) {
        result = Promise.reject(e);
      }
      Promise.resolve(result)
        .then(
          (value) => ({ ok: true, value, target }),
          (error) => ({ ok: false, error, target }),
        )
        .then((outcome) => {
          const startedWith = get(key).login;
          if (outcome.ok && START_A_LOGIN.has(actionOf(key))) newLogin();
          else if (OF_THE_LOGIN.has(actionOf(key)) && startedWith !== generation) {
            // ended after its login did: nobody is shown it
            set(key, IDLE);
            settle(outcome);
            return;
          }
          set(key, { ...IDLE, outcome, login: generation });
          deliver(key);
          settle(outcome);
        });
      return promise;
    },

    // Registers `receiver` as the taker of `key`'s outcomes (until the returned function is
    // called) and hands it one that is already waiting. `route` is the route of the page it
    // belongs to (null: it belongs to none, and is always shown).
    receive(key, receiver, route = null) {
      if (!receivers.has(key)) receivers.set(key, []);
      const entry = { take: receiver, route };
      receivers.get(key).push(entry);
      deliver(key);
      return () => {
        const list = receivers.get(key);
        list.splice(list.indexOf(entry), 1);
        if (list.length === 0) receivers.delete(key);
      };
    },

    // Takes the waiting outcome of `key` (null when there is none, or while it runs).
    take(key) {
      const { running, outcome } = get(key);
      if (running || !outcome) return null;
      set(key, IDLE);
      return outcome;
    },

    // A `get_login_state` answer: one that names another login than the one known drops what
    // the calls of that one left.
    loginSeen(state) {
      const now = loginOf(state);
      if (login !== undefined && now !== login) newLogin();
      login = now;
    },

    // The login has changed (a logout, a pairing approved); the next answer names the new one.
    loginChanged() {
      newLogin();
    },

    // Calls `watcher` on every change of login, until the returned function is called.
    onLoginChange(watcher) {
      loginWatchers.add(watcher);
      return () => loginWatchers.delete(watcher);
    },
  };
}

export const AppCallsContext = createContext(null);

function useAppCalls() {
  const calls = useContext(AppCallsContext);
  if (!calls) throw new Error('the app calls need AppCallsContext');
  return calls;
}

// The location this component is drawn for; null outside a router. A component never moves in
// or out of its router, so the hooks below are called the same way on every render.
function useDrawnFor() {
  // eslint-disable-next-line react-hooks/rules-of-hooks
  return useInRouterContext() ? useLocation() : null;
}

// The call of `key` as a page sees it: {running, target, progress, outcome, start(work, target),
// take()}. With `onOutcome`, the page takes every outcome of the key while it is shown, the one
// that landed while it was gone first; without, it only looks (`outcome` stays until `take`).
export function useAppCall(key, onOutcome) {
  const calls = useAppCalls();
  // Kept in the component's own state and updated from the store's notice, so that the end of a
  // call and what its receiver makes of the outcome show in one render: the control never shows
  // ready without the outcome beside it.
  const [entry, setEntry] = useState(() => calls.get(key));
  useLayoutEffect(() => {
    setEntry(calls.get(key));
    return calls.subscribe(() => setEntry(calls.get(key)));
  }, [calls, key]);

  const handler = useRef(onOutcome);
  useLayoutEffect(() => {
    handler.current = onOutcome;
  });
  const receiving = Boolean(onOutcome);
  // Registered again whenever the router has drawn another location: an outcome that waited
  // while the address and the page drawn differed is handed over once they agree.
  const location = useDrawnFor();
  useLayoutEffect(() => {
    if (!receiving) return undefined;
    return calls.receive(key, (outcome) => handler.current?.(outcome), location?.pathname ?? null);
  }, [calls, key, receiving, location]);

  return {
    running: entry.running,
    target: entry.target,
    progress: entry.progress,
    outcome: entry.outcome,
    start: (work, target) => calls.start(key, work, target),
    take: () => calls.take(key),
  };
}

// Asks the core for the login state (`get_login_state`; rejects as it does) and tells the app's
// calls what it named, so that a change of login drops what the old one left.
export function useLoginQuery() {
  const calls = useAppCalls();
  return useCallback(
    () =>
      invoke('get_login_state').then((state) => {
        calls.loginSeen(state);
        return state;
      }),
    [calls],
  );
}

// Tells the app's calls that the login has changed (a logout, a pairing approved).
export function useLoginChanged() {
  const calls = useAppCalls();
  return useCallback(() => calls.loginChanged(), [calls]);
}

// Calls `onChange` whenever the login changes while the component is mounted: what it holds of
// the old login (an offer made to it) is to go.
export function useLoginChange(onChange) {
  const calls = useAppCalls();
  const handler = useRef(onChange);
  useLayoutEffect(() => {
    handler.current = onChange;
  });
  useLayoutEffect(() => calls.onLoginChange(() => handler.current()), [calls]);
}
