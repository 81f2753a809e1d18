import PendingPage from './PendingPage.jsx';

export default function Pairing() {
  return <PendingPage title="家人托管配对" />;
}
