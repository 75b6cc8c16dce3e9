import { createRoot } from 'react-dom/client';
import { createApi } from './bridge/api';
import { nativeTransport } from './bridge/transport';
import { App } from './app/App';
import './styles/theme.css';

window.api = createApi(nativeTransport());
createRoot(document.getElementById('root')!).render(<App />);
