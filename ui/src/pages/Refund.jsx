import PendingPage from './PendingPage.jsx';

export default function Refund() {
  return <PendingPage title="退款" />;
}
