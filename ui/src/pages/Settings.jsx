import PendingPage from './PendingPage.jsx';

export default function Settings() {
  return <PendingPage title="设置" />;
}
