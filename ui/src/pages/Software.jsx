import PendingPage from './PendingPage.jsx';

export default function Software() {
  return <PendingPage title="软件管理" />;
}
