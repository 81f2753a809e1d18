// The root-cause pages other than disk cleanup (id 3): each names its cause and announces the
// feature as being developed.
import { useNavigate } from 'react-router';
import { EmptyState, Page } from '../components/kit.jsx';

export const ROOT_CAUSE_PAGES = {
  1: ['开机自启泛滥', '开机慢 · 占位页面，Sprint 2 填充'],
  2: ['后台进程偷资源', '用着用着卡 · 占位页面，Sprint 2 填充'],
  4: ['流氓软件', '装了不该装的 · 占位页面，Sprint 2 填充'],
  5: ['老电脑跑新系统', '电脑老了 · 占位页面，Sprint 2 填充'],
  6: ['散热老化', '电脑很烫 · 占位页面，Sprint 2 填充'],
  7: ['驱动/系统小故障', '系统小毛病 · 占位页面，Sprint 2 填充'],
  8: ['网络问题', '上不了网 · 占位页面，Sprint 2 填充'],
  9: ['外设问题', '打印机/U 盘/键鼠 · 占位页面，Sprint 2 填充'],
  10: ['浏览器劫持', '浏览器被改 · 占位页面，Sprint 2 填充'],
};

export default function RootCausePlaceholder({ id }) {
  const navigate = useNavigate();
  const [title, subtitle] = ROOT_CAUSE_PAGES[id] ?? ['', ''];
  return (
    <Page backLabel="返回" onBack={() => navigate('/')} title={title} subtitle={subtitle}>
      <EmptyState>功能开发中，敬请期待</EmptyState>
    </Page>
  );
}
