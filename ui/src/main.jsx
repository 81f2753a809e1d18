import { createRoot } from 'react-dom/client';
import AppShell from './app/AppShell.jsx';
import './styles/theme.css';

createRoot(document.getElementById('root')).render(<AppShell />);
