import { createRoot } from 'react-dom/client';
import { createApi, ListenerRegistry, SHORTCUT } from './bridge/api';
import { nativeTransport } from './bridge/transport';
import { listenForShortcuts } from './bridge/shortcuts';
import { App } from './app/App';
import { keepEditingMenusOnly } from './app/pageMenu';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import './styles/overlays.css';

const listeners = new ListenerRegistry();
window.api = createApi(nativeTransport(), listeners);
listenForShortcuts(window, (name) => listeners.emit(SHORTCUT, name));
keepEditingMenusOnly(window);
createRoot(document.getElementById('root')!).render(<App api={window.api} />);
