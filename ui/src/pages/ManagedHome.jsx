import PendingPage from './PendingPage.jsx';

export default function ManagedHome() {
  return <PendingPage title="已由家人托管" back={false} />;
}
