import { createRoot } from 'react-dom/client';
import { createApi, ListenerRegistry, SHORTCUT } from './bridge/api';
import { nativeTransport } from './bridge/transport';
import { listenForShortcuts } from './bridge/shortcuts';
import { App } from './app/App';
import { reportUncaughtErrors, UsageReporter } from './app/usageReporter';
import { recordUsage, setUsageSink, withUsageEvents } from './app/usageEvents';
import { keepEditingMenusOnly } from './app/pageMenu';
import { keepKeysWhereTheyBegan } from './app/keyOwnership';
// The page has one style sheet, and later rules win: the views' own sheets come first, then the
// terminal's, the theme and the overlays. The views that load on first use (lazyViews) are listed
// here, so that their rules keep this place instead of following the theme.
import './styles/toolDialogs.css';
import './styles/sftp-panel.css';
import './styles/settings.css';
import './styles/update.css';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import './styles/overlays.css';

const listeners = new ListenerRegistry();
const backend = createApi(nativeTransport(), listeners);
const reporter = new UsageReporter(backend);
setUsageSink((event) => reporter.record(event));
reportUncaughtErrors(window, reporter);
window.api = withUsageEvents(backend, () => void reporter.refresh());
recordUsage({ name: 'app_started' });
void reporter.start();
listenForShortcuts(window, (name) => listeners.emit(SHORTCUT, name));
keepEditingMenusOnly(window);
keepKeysWhereTheyBegan(window);
createRoot(document.getElementById('root')!).render(<App api={window.api} />);
