import PendingPage from './PendingPage.jsx';

export default function BoundConflict() {
  return <PendingPage title="设备已被其他账号绑定" />;
}
