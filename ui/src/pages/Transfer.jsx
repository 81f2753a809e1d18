import PendingPage from './PendingPage.jsx';

export default function Transfer() {
  return <PendingPage title="互传备份" />;
}
