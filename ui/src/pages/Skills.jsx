import PendingPage from './PendingPage.jsx';

export default function Skills() {
  return <PendingPage title="Vintaro 进化" />;
}
