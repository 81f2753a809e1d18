// Stand-in for a page that this version does not ship yet.
import { useNavigate } from 'react-router';
import { EmptyState, Page } from '../components/kit.jsx';

export const PENDING_TEXT = '此页面将在后续版本中提供';

export default function PendingPage({ title, back = true }) {
  const navigate = useNavigate();
  return (
    <Page title={title} backLabel={back ? '返回' : undefined} onBack={() => navigate('/')}>
      <EmptyState>{PENDING_TEXT}</EmptyState>
    </Page>
  );
}
