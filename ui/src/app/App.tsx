import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Api, AppSettings } from '../bridge/api';
import { Sidebar } from '../views/Sidebar';
import { TabBar } from '../views/TabBar';
import { lookOf } from '../views/terminalLook';
import { tabLabels } from '../views/tabLabels';
import { cellWidthOf, panelPlacement } from '../views/sftpPlacement';
import { causeAfter, errorText, plainError } from './errorText';
import { preloadViews, useShownOnce } from './lazyView';
import {
  BatchCommandDialog,
  ConnectDialog,
  HostKeyDialog,
  PromptDialog,
  QuickCommandsDialog,
  SettingsDialog,
  SftpPanel,
  TerminalRefused,
  TerminalView,
  TunnelsDialog,
  UpdateDialog,
} from './lazyViews';
import { applyTheme } from './theme';
import { useConnectFlow } from './useConnectFlow';
import { useNotice } from './useNotice';
import { useSavedForwards } from './useSavedForwards';
import { useSessions } from './useSessions';
import { useUpdate } from './useUpdate';
import { recordUsage } from './usageEvents';
import { hasShell, nextTabId, useTabs, type Tab } from './useTabs';
import { keyRouter } from '../views/terminal/keyRouting';
import { ReconnectBar } from '../views/ReconnectBar';

export function Welcome() {
  return (
    <div className="welcome">
      <b>OmbrelSSH Tarvel</b>
      <br />
      左侧「新建连接」或单击已保存会话开始
      <br />
      支持 密码 / 私钥 · 多标签 · 会话管理 · 跳板机 · SFTP · 端口转发
    </div>
  );
}

const TOOLBAR: Array<[string, string, 'sftp' | 'tunnels' | 'quick' | 'batch' | 'settings']> = [
  ['SFTP', '打开/关闭 SFTP 面板 (Ctrl+Shift+F)', 'sftp'],
  ['隧道', '端口转发 / 隧道管理', 'tunnels'],
  ['快捷命令', '快捷命令 (Ctrl+Shift+Q)', 'quick'],
  ['批量命令', '批量命令（向多个连接同时发送）', 'batch'],
  ['设置', '设置 (Ctrl+,)', 'settings'],
];

export function App({ api }: { api: Api }) {
  const mounted = useRef(true);
  const alive = useCallback(() => mounted.current, []);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { notice, noticeType, showNotice, showError } = useNotice();
  const disconnect = useCallback((id: string) => void api.disconnect(id).catch(() => undefined), [api]);
  const { tabs, activeTabId, setActiveTabId, addTab, closeTab, setTabEnded, setTabReconnected, showSftpInTab } = useTabs(disconnect);
  const { sessions, damagedFile, refreshSessions, removeSession, importOpenSSH, startNewList } = useSessions(api, showError, alive);

  const [dialogs, setDialogs] = useState({ dialog: false, sftp: false, tunnels: false, quick: false, settings: false, batch: false });
  const setDialog = useCallback((key: keyof typeof dialogs, open: boolean) => setDialogs((d) => ({ ...d, [key]: open })), []);
  const toggleSftp = useCallback(() => setDialogs((d) => ({ ...d, sftp: !d.sftp })), []);

  // Listens for update states first of everything at start-up.
  const update = useUpdate(api);

  const savedForwards = useSavedForwards(api, tabs.map((t) => t.id), { refreshSessions, showError, alive });
  const flow = useConnectFlow(api, {
    addTab,
    refreshSessions,
    onConnected: useCallback(() => setDialog('dialog', false), [setDialog]),
    showError,
    alive,
    onSessionConnected: savedForwards.onSessionConnected,
  });
  // Only terminals take typed commands; each is named as its tab is (namesakes as "name (2)").
  const batchConnections = useMemo(() => {
    const labels = tabLabels(tabs);
    return tabs.flatMap((t, i) => (hasShell(t) ? [{ id: t.id, name: labels[i] }] : []));
  }, [tabs]);
  // A quick command is typed into the active tab; with none active nothing is sent.
  const handleQuickCommand = (text: string, tabId: string | null) => {
    if (tabId === null) return;
    api.sendInput(tabId, text).then(
      () => recordUsage({ name: 'quick_command_run' }),
      (err) => alive() && showError(`执行快捷命令失败：${errorText(err)}`),
    );
  };

  const [settings, setSettings] = useState<AppSettings | null>(null);

  // A tab's status follows its connection: the shell's end marks it closed, a failure lost with its cause.
  useEffect(
    () =>
      api.onShellMessage((m) => {
        if (m.type === 'close') setTabEnded(m.id);
        else if (m.type === 'error') setTabEnded(m.id, m.error ?? '');
      }),
    [api, setTabEnded],
  );

  // Reconnects under way and the last failure, by tab.
  const [reconnects, setReconnects] = useState<Record<string, { busy: boolean; failure: string }>>({});
  const reconnect = useCallback(
    async (tab: Tab) => {
      if (!tab.origin || reconnects[tab.id]?.busy) return;
      setReconnects((r) => ({ ...r, [tab.id]: { busy: true, failure: '' } }));
      let failure = '';
      try {
        const connected = await flow.reconnectTab(tab.id, tab.name, tab.origin);
        if (connected && alive()) setTabReconnected(tab.id, connected.terminalRefused !== undefined ? { kind: 'refused', reason: connected.terminalRefused } : tab.terminal);
      } catch (err) {
        console.error('[App] 重新连接失败：', err);
        failure = errorText(err);
      }
      if (alive()) setReconnects((r) => ({ ...r, [tab.id]: { busy: false, failure } }));
    },
    [flow, reconnects, alive, setTabReconnected],
  );

  // The terminal and the dialogs load once the welcome page is on screen.
  useEffect(() => {
    const timer = setTimeout(() => void preloadViews(), 300);
    return () => clearTimeout(timer);
  }, []);

  // Start-up, after the update state (useUpdate): settings and theme, the session list, shortcuts.
  const tabsRef = useRef({ tabs, activeTabId });
  tabsRef.current = { tabs, activeTabId };
  useEffect(() => {
    api.getSettings().then(
      (s) => {
        if (!mounted.current) return;
        setSettings(s);
        applyTheme(s.theme);
      },
      (err) => console.error('[App] 加载设置失败：', err),
    );
    void refreshSessions();
    const stopShortcuts = api.onShortcut((name) => {
      const { tabs: ts, activeTabId: active } = tabsRef.current;
      if (name === 'shortcut:new-connection') setDialog('dialog', true);
      else if (name === 'shortcut:next-tab') {
        const next = nextTabId(ts, active);
        if (next !== null) setActiveTabId(next);
      } else if (name === 'shortcut:toggle-sftp') {
        if (active !== null && ts.some((t) => t.id === active && hasShell(t))) toggleSftp();
      } else if (name === 'shortcut:quick-commands') setDialog('quick', true);
      else if (name === 'shortcut:settings') setDialog('settings', true);
    });
    return () => stopShortcuts();
  }, [api, refreshSessions, setDialog, setActiveTabId, toggleSftp]);

  const handleSettingsChange = useCallback((s: AppSettings) => {
    setSettings(s);
    applyTheme(s.theme);
  }, []);

  const activeTab = tabs.find((t) => t.id === activeTabId);
  // Once shown, these two stay mounted: closing hands the focus back to the terminal.
  const connectDialogUsed = useShownOnce(dialogs.dialog);
  const promptDialogUsed = useShownOnce(flow.prompt !== null);
  const hostKeyDialogUsed = useShownOnce(flow.hostKeyPrompt !== null);
  const look = useMemo(() => lookOf(settings), [settings]);

  // Keys go to the tab that was active when they were pressed (keyRouting): every change of the
  // active tab is noted, one chosen with the mouse at the time of the press.
  const chosenAt = useRef<number | null>(null);
  const selectTab = (id: string, at?: number) => {
    if (id === activeTabId) return;
    chosenAt.current = at ?? null;
    setActiveTabId(id);
  };
  useLayoutEffect(() => {
    keyRouter.tabChosen(activeTabId, chosenAt.current ?? performance.now());
    chosenAt.current = null;
  }, [activeTabId]);

  // A tab's body: its terminal, or for a connection without one the SFTP panel filling the tab, or
  // the server's refusal with the way to that panel.
  // (Called, not rendered as a component of its own: one made anew each render would remount them.)
  const tabContent = (tab: Tab) => {
    // The panel starts anew on a reconnected connection.
    if (tab.terminal.kind === 'sftp') return <SftpPanel key={tab.reconnects ?? 0} api={api} connId={tab.id} filling lost={tab.lost} />;
    if (tab.terminal.kind === 'refused')
      return <TerminalRefused reason={tab.terminal.reason} closed={tab.status === 'closed'} onOpenSftp={() => showSftpInTab(tab.id)} />;
    return <TerminalView api={api} connId={tab.id} active={tab.id === activeTabId} look={look} reconnects={tab.reconnects ?? 0} />;
  };
  // A tab whose connection ended offers to open it again, with the same session, in the same tab.
  const reconnectBar = (tab: Tab) =>
    tab.status === 'closed' && tab.origin && tab.terminal.kind !== 'refused' ? (
      <ReconnectBar
        lost={tab.lost}
        reconnecting={reconnects[tab.id]?.busy ?? false}
        failure={reconnects[tab.id]?.failure ?? ''}
        onReconnect={() => void reconnect(tab)}
      />
    ) : null;

  // The SFTP panel lies over the terminal where beside it the terminal would keep fewer than 80 columns.
  const appBox = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState(() => window.innerWidth);
  useEffect(() => {
    const measure = () => {
      const app = appBox.current;
      const sidebar = app?.querySelector('.sidebar');
      setRoom((app?.clientWidth ?? window.innerWidth) - (sidebar?.getBoundingClientRect().width ?? 0));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);
  const cellWidth = useMemo(() => {
    const look = lookOf(settings);
    return cellWidthOf(look.fontSize, look.fontFamily);
  }, [settings]);
  const panelPlace = panelPlacement(room, cellWidth);

  const closeFromTabBar = (id: string) => {
    if (dialogs.sftp && id === activeTabId) setDialog('sftp', false);
    closeTab(id);
  };

  return (
    <div className="app" ref={appBox}>
      <Sidebar
        sessions={sessions}
        onNew={() => {
          flow.openCreate();
          setDialog('dialog', true);
        }}
        onEdit={(s) => {
          flow.openEdit(s);
          setDialog('dialog', true);
        }}
        onDelete={(id) => void removeSession(id)}
        onConnect={(s) => void flow.connectFromSession(s)}
        onCancelConnect={flow.cancelSessionConnect}
        onImportOpenSSH={() => void importOpenSSH(showNotice)}
        onCheckUpdate={update.openUpdateDialog}
        connectingIds={flow.connectingSessions}
        damagedFile={damagedFile}
        onStartNewList={() => void startNewList(showNotice)}
      />
      <div className="main-column">
        <TabBar tabs={tabs} activeTabId={activeTabId} onSelect={selectTab} onClose={closeFromTabBar} />
        {flow.connectError && (
          <div className="banner" title={flow.connectError}>
            连接失败：{plainError(causeAfter('连接失败', flow.connectError))}
          </div>
        )}
        {notice && (
          <div className={`banner ${noticeType === 'error' ? 'error' : 'ok'}`} title={noticeType === 'error' ? notice : undefined}>
            {noticeType === 'error' ? plainError(notice) : notice}
          </div>
        )}
        <main className="workspace">
          {tabs.map((t) => (
            <div key={t.id} className={`terminal-pane${t.id === activeTabId ? ' active' : ''}`}>
              {tabContent(t)}
              {reconnectBar(t)}
            </div>
          ))}
          {/* Whenever no terminal is shown, also with tabs left but none active. */}
          {!activeTab && <Welcome />}
        </main>
        {activeTab && (
          <div className="toolbar">
            {/* A tab without a terminal is its SFTP panel already, and takes no typed commands. */}
            {TOOLBAR.filter(([, , key]) => hasShell(activeTab) || (key !== 'sftp' && key !== 'quick')).map(([text, title, key]) => (
              <button
                key={key}
                className={`tool-btn${key === 'sftp' && dialogs.sftp ? ' on' : ''}`}
                title={title}
                onClick={() => (key === 'sftp' ? toggleSftp() : setDialog(key, true))}
              >
                {text}
              </button>
            ))}
          </div>
        )}
      </div>
      {activeTab && hasShell(activeTab) && dialogs.sftp && (
        <SftpPanel
          key={`${activeTab.id}#${activeTab.reconnects ?? 0}`}
          api={api}
          connId={activeTab.id}
          lost={activeTab.lost}
          onClose={() => setDialog('sftp', false)}
          overlay={panelPlace.overlay}
          width={panelPlace.width}
        />
      )}
      {dialogs.settings && (
        <SettingsDialog api={api} onClose={() => setDialog('settings', false)} onSettingsChange={handleSettingsChange} />
      )}
      {update.updateDialogOpen && (
        <UpdateDialog
          api={api}
          state={update.updateState}
          onClose={() => update.setUpdateDialogOpen(false)}
          onCheck={update.handleCheckUpdate}
          onDownload={update.handleDownloadUpdate}
          onInstall={update.handleInstallUpdate}
          onCancelDownload={update.handleCancelDownload}
        />
      )}
      {activeTab && dialogs.tunnels && (
        <TunnelsDialog
          api={api}
          connId={activeTab.id}
          onClose={() => setDialog('tunnels', false)}
          session={sessions.find((s) => s.id === savedForwards.sessionOfTab(activeTab.id))}
          onSaveForwards={savedForwards.saveForwards}
        />
      )}
      {dialogs.quick && (
        <QuickCommandsDialog api={api} onClose={() => setDialog('quick', false)} onExecute={(text) => handleQuickCommand(text, activeTabId)} />
      )}
      {dialogs.batch && <BatchCommandDialog api={api} connections={batchConnections} onClose={() => setDialog('batch', false)} />}
      {connectDialogUsed && (
        <ConnectDialog
          api={api}
          open={dialogs.dialog}
          editing={flow.editing}
          connecting={flow.connecting}
          error={flow.connectError}
          onCancel={() => {
            flow.cancelConnect();
            setDialog('dialog', false);
          }}
          onSubmit={(request, name, saveOption, group) => void flow.doConnect(request, name, saveOption, group)}
        />
      )}
      {promptDialogUsed && <PromptDialog prompt={flow.prompt} onAnswer={flow.answerPrompt} />}
      {hostKeyDialogUsed && <HostKeyDialog prompt={flow.hostKeyPrompt} onAnswer={flow.answerHostKey} />}
    </div>
  );
}
