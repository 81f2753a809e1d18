// The hash routes. Redirects here replace the current history entry.
import { Suspense, useEffect } from 'react';
import { Navigate, Route, Routes, useNavigate, useParams } from 'react-router';
import { useLoginQuery } from '../lib/app_calls.js';
import * as P from './pages.js';

// Account pages of the full edition; this device-local edition sends them to the work page.
export const WORK_REDIRECT_PATHS = [
  '/login',
  '/account',
  '/approvals',
  '/devices',
  '/devices/:deviceId',
  '/locations',
  '/referral',
  '/biz',
  '/biz/teams/:teamId',
  '/feedback',
  '/support',
];

export const DISK_CLEANUP_ID = 3;
export const ROOT_CAUSE_COUNT = 10;

const Loading = () => <div className="empty">Loading...</div>;

export function StartRedirect() {
  const navigate = useNavigate();
  const loginState = useLoginQuery();
  useEffect(() => {
    let alive = true;
    loginState()
      .then(
        (state) => (state?.logged_in === true && state?.managed === true ? '/managed' : '/work'),
        () => '/work',
      )
      .then((to) => {
        if (alive) navigate(to, { replace: true });
      });
    return () => {
      alive = false;
    };
  }, [navigate, loginState]);
  return <Loading />;
}

// Only plain decimal digits name a root cause; "3abc" or "1e1" are not ids.
export function parseRootCauseId(text) {
  if (!/^[0-9]+$/.test(text ?? '')) return null;
  const id = Number(text);
  return id >= 1 && id <= ROOT_CAUSE_COUNT ? id : null;
}

export function RootCauseRoute() {
  const id = parseRootCauseId(useParams().id);
  if (id === null) return <Navigate to="/" replace />;
  if (id === DISK_CLEANUP_ID) return <P.DiskCleanup />;
  return <P.RootCausePlaceholder key={id} id={id} />;
}

export function WorkRedirect() {
  return <Navigate to="/work" replace />;
}

export function AppRoutes() {
  return (
    <Suspense fallback={<Loading />}>
      <Routes>
        <Route path="/" element={<StartRedirect />} />
        <Route path="/work" element={<P.WorkHome />} />
        <Route path="/pairing" element={<P.Pairing />} />
        <Route path="/managed" element={<P.ManagedHome />} />
        <Route path="/bound-conflict" element={<P.BoundConflict />} />
        <Route path="/rootcause/:id" element={<RootCauseRoute />} />
        <Route path="/reinstall" element={<P.Reinstall />} />
        <Route path="/refund" element={<P.Refund />} />
        <Route path="/settings" element={<P.Settings />} />
        <Route path="/skills" element={<P.Skills />} />
        <Route path="/transfer" element={<P.Transfer />} />
        <Route path="/service/:serviceKey" element={<P.ServiceDetail />} />
        <Route path="/software" element={<P.Software />} />
        <Route path="/hardware" element={<P.Hardware />} />
        {WORK_REDIRECT_PATHS.map((path) => (
          <Route key={path} path={path} element={<WorkRedirect />} />
        ))}
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}
