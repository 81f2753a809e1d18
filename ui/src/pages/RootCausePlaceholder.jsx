// The root-cause pages other than disk cleanup (id 3).
import PendingPage from './PendingPage.jsx';

export default function RootCausePlaceholder({ id }) {
  return <PendingPage title={'根因 ' + id} />;
}
