// Stand-ins for the page modules, so that shell and route tests do not depend on
// what the pages render or invoke. Use with
//   vi.mock('../src/app/pages.js', () => import('./page_markers.jsx'));
import { useParams } from 'react-router';

const marker = (name) => {
  const Marker = (props) => <p data-page={name}>{'page:' + name + (props.id ? ':' + props.id : '')}</p>;
  Marker.displayName = name;
  return Marker;
};

export const WorkHome = marker('WorkHome');
export const Pairing = marker('Pairing');
export const ManagedHome = marker('ManagedHome');
export const BoundConflict = marker('BoundConflict');
export const DiskCleanup = marker('DiskCleanup');
export const RootCausePlaceholder = marker('RootCausePlaceholder');
export const Reinstall = marker('Reinstall');
export const Refund = marker('Refund');
export const Settings = marker('Settings');
export const Skills = marker('Skills');
export const Transfer = marker('Transfer');
export const Software = marker('Software');
export const Hardware = marker('Hardware');

export function ServiceDetail() {
  return <p data-page="ServiceDetail">{'page:ServiceDetail:' + useParams().serviceKey}</p>;
}

// The name of the page on screen, or null.
export function shownPage() {
  return document.querySelector('[data-page]')?.getAttribute('data-page') ?? null;
}
