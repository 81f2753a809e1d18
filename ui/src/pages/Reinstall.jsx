import PendingPage from './PendingPage.jsx';

export default function Reinstall() {
  return <PendingPage title="一键重装系统" />;
}
