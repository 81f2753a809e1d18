import { useParams } from 'react-router';
import PendingPage from './PendingPage.jsx';

export default function ServiceDetail() {
  const { serviceKey } = useParams();
  return <PendingPage title={'服务详情 · ' + serviceKey} />;
}
