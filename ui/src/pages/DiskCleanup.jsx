import PendingPage from './PendingPage.jsx';

export default function DiskCleanup() {
  return <PendingPage title="磁盘清理" />;
}
