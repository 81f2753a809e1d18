import PendingPage from './PendingPage.jsx';

export default function Hardware() {
  return <PendingPage title="硬件信息" />;
}
