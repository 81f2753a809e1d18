import PendingPage from './PendingPage.jsx';

export default function WorkHome() {
  return <PendingPage title="Vintaro" back={false} />;
}
