// Every page is its own module, loaded on first use.
import { lazy } from 'react';

export const WorkHome = lazy(() => import('../pages/WorkHome.jsx'));
export const Pairing = lazy(() => import('../pages/Pairing.jsx'));
export const ManagedHome = lazy(() => import('../pages/ManagedHome.jsx'));
export const BoundConflict = lazy(() => import('../pages/BoundConflict.jsx'));
export const DiskCleanup = lazy(() => import('../pages/DiskCleanup.jsx'));
export const RootCausePlaceholder = lazy(() => import('../pages/RootCausePlaceholder.jsx'));
export const Reinstall = lazy(() => import('../pages/Reinstall.jsx'));
export const Refund = lazy(() => import('../pages/Refund.jsx'));
export const Settings = lazy(() => import('../pages/Settings.jsx'));
export const Skills = lazy(() => import('../pages/Skills.jsx'));
export const Transfer = lazy(() => import('../pages/Transfer.jsx'));
export const ServiceDetail = lazy(() => import('../pages/ServiceDetail.jsx'));
export const Software = lazy(() => import('../pages/Software.jsx'));
export const Hardware = lazy(() => import('../pages/Hardware.jsx'));
